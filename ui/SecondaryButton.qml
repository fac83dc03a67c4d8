// The pale push button of the install wizard: mint-tinted face with a mint
// border, a deeper tint under the pointer. Only a pointer click activates it.
import QtQuick

Rectangle {
    id: button

    property string text: ""
    signal clicked()

    width: 112
    height: 40
    radius: 8
    border.width: 1
    border.color: "#70FFAF"
    color: touch.containsMouse ? "#D6FFE9" : "#E8FFF3"

    MouseArea {
        id: touch
        objectName: "touchArea"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }

    Text {
        id: label
        objectName: "buttonLabel"
        text: button.text
        font.pixelSize: 14
        font.weight: 500
        color: "#1B5E45"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        width: implicitWidth
        height: implicitHeight
        // Centred in the face; a label wider than the face overflows both sides alike.
        x: (button.width - width) / 2
        y: (button.height - height) / 2
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
