// The accent push button of the windows: mint, a deeper green under the
// pointer, grey while disabled (the item's own `enabled`). Only a pointer
// click activates it; it takes no keyboard focus.
import QtQuick

Rectangle {
    id: button

    property string text: ""
    signal clicked()

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    radius: 8
    border.width: 0
    color: !button.enabled ? "#D1D5DB" : (touch.containsMouse ? "#5EE89A" : "#70FFAF")

    MouseArea {
        id: touch
        objectName: "touchArea"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: button.clicked()
    }

    Text {
        id: label
        objectName: "buttonLabel"
        text: button.text
        textFormat: Text.PlainText
        font.pixelSize: 14
        font.weight: 500
        color: "#0F2D20"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        width: implicitWidth
        height: implicitHeight
        // Centred in the body; a label wider than the body overflows both sides alike.
        x: (button.width - width) / 2
        y: (button.height - height) / 2
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
