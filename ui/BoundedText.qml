// A text of either window that comes from outside (a folder, an error
// chain) and may be long: shown as written and wrapped inside its width. It
// asks for the height of its lines, at most `maximumLineCount` of them; the
// page gives it the whole lines it has room for. A text taller than that
// scrolls in place, with a scroll bar beside it: by the wheel, the scroll
// bar, or the keyboard once a click or Tab gave it the focus (arrows, Page
// Up/Down, Home/End); a notch of the wheel passes over no line. It never
// covers anything else, so every button of the page stays visible and takes
// its clicks whatever the text's length.
import QtQuick
import QtQuick.Controls as Controls

Item {
    id: bounded

    property string text
    property alias font: wholeLines.font
    property alias color: wholeLines.color
    property alias horizontalAlignment: wholeLines.horizontalAlignment
    property alias wrapMode: wholeLines.wrapMode
    property alias maximumLineCount: natural.maximumLineCount

    // The height of its first line: the least height that shows any of it.
    readonly property real lineHeight: firstLine.implicitHeight
    // The lines of the whole text.
    readonly property alias lineCount: wholeLines.lineCount
    // The whole text needs more than the height given: it scrolls.
    readonly property bool scrolls: natural.truncated || natural.implicitHeight > height + 0.5

    implicitHeight: natural.implicitHeight
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    // A new text starts at its first line.
    onTextChanged: scroller.contentY = 0

    Flickable {
        id: scroller
        objectName: "boundedScroller"

        // Scrolls to `top`, kept between the first line and the last.
        function scrollTo(top) {
            contentY = Math.max(0, Math.min(contentHeight - height, top));
        }

        anchors.fill: parent
        // Only a text that scrolls takes the pointer, the wheel and the
        // focus; one that fits leaves them to what lies below it.
        enabled: bounded.scrolls
        clip: bounded.scrolls
        contentWidth: width
        contentHeight: wholeLines.height
        boundsBehavior: Flickable.StopAtBounds
        activeFocusOnTab: true
        Controls.ScrollBar.vertical: Controls.ScrollBar {
            id: scrollBar
            objectName: "boundedScrollBar"
            policy: bounded.scrolls ? Controls.ScrollBar.AlwaysOn : Controls.ScrollBar.AlwaysOff
        }

        Keys.onPressed: event => {
            const line = bounded.lineHeight;
            const page = Math.max(line, height - line);
            if (event.key === Qt.Key_Up)
                scrollTo(contentY - line);
            else if (event.key === Qt.Key_Down)
                scrollTo(contentY + line);
            else if (event.key === Qt.Key_PageUp)
                scrollTo(contentY - page);
            else if (event.key === Qt.Key_PageDown)
                scrollTo(contentY + page);
            else if (event.key === Qt.Key_Home)
                scrollTo(0);
            else if (event.key === Qt.Key_End)
                scrollTo(contentHeight);
            else
                return;
            event.accepted = true;
        }

        // One notch of the wheel (120 units of angle) moves the text by the
        // lines the system sets for a notch, at least one and never more than
        // the box shows, so no line is ever passed over; a finer wheel moves
        // it by its share of that. A touchpad moves it by its own pixels.
        WheelHandler {
            target: null
            onWheel: event => {
                const line = bounded.lineHeight;
                const shown = Math.max(1, Math.floor((scroller.height + 0.5) / line));
                const notch = Math.max(1, Math.min(Qt.styleHints.wheelScrollLines, shown)) * line;
                if (event.pixelDelta.y !== 0)
                    scroller.scrollTo(scroller.contentY - event.pixelDelta.y);
                else
                    scroller.scrollTo(scroller.contentY - event.angleDelta.y / 120 * notch);
            }
        }

        // A click on the text gives it the keyboard.
        TapHandler {
            onTapped: scroller.forceActiveFocus(Qt.MouseFocusReason)
        }

        Text {
            id: wholeLines
            objectName: "boundedLines"
            width: scroller.width - (bounded.scrolls ? scrollBar.width : 0)
            height: Math.ceil(implicitHeight)
            text: bounded.text
            textFormat: Text.PlainText  // never read as markup
            wrapMode: Text.WrapAnywhere
        }
    }

    // The frame that shows where the keyboard scrolls.
    Rectangle {
        anchors.fill: parent
        visible: scroller.activeFocus
        color: "transparent"
        border.width: 1
        border.color: "#94A3B8"
        radius: 2
    }

    // The natural height at the full width (the scroll bar shows only once
    // the text does not fit there) and its first line.
    Text {
        id: natural
        visible: false
        width: bounded.width
        text: bounded.text
        textFormat: Text.PlainText
        font: wholeLines.font
        wrapMode: wholeLines.wrapMode
    }
    Text {
        id: firstLine
        visible: false
        width: bounded.width
        text: bounded.text
        textFormat: Text.PlainText
        font: wholeLines.font
        wrapMode: wholeLines.wrapMode
        maximumLineCount: 1
    }
}
