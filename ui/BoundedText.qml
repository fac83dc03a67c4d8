// A text of either window that comes from outside (a folder, an error
// chain) and may be long: shown as written, wrapped inside its width and cut
// to the lines its height (or `maximumLineCount`) holds, the last one elided.
// While the pointer rests on a cut text, the whole text shows in a tool tip.
// A tool tip cannot leave the window, so it is bounded to it: the text wraps
// inside the window's width, and what the window's height cannot hold scrolls
// (wheel or scroll bar) while the pointer rests on the tool tip.
import QtQuick
import QtQuick.Controls as Controls

Text {
    id: bounded

    // The height of its first line: the least height that shows any of it.
    readonly property real lineHeight: firstLine.implicitHeight

    textFormat: Text.PlainText  // never read as markup
    wrapMode: Text.WrapAnywhere
    elide: Text.ElideRight
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    HoverHandler {
        id: hover
    }

    Text {
        id: firstLine
        visible: false
        width: bounded.width
        text: bounded.text
        textFormat: bounded.textFormat
        font: bounded.font
        wrapMode: bounded.wrapMode
        maximumLineCount: 1
    }

    // The tool tip: a popup of the window, which takes the wheel and the
    // scroll bar like any part of it.
    Controls.Popup {
        id: wholeText
        objectName: "wholeText"

        property string text: bounded.text

        // The room the window leaves inside its margins.
        readonly property real roomWidth: Math.max(0, bounded.Window.width - 2 * margins)
        readonly property real roomHeight: Math.max(0, bounded.Window.height - 2 * margins)

        visible: bounded.truncated && (hover.hovered || tipHover.hovered)
        closePolicy: Controls.Popup.NoAutoClose  // it goes when the pointer leaves
        margins: 6
        padding: 6
        background: Rectangle {
            border.color: wholeText.palette.dark
            color: wholeText.palette.toolTipBase
        }
        // Over the text, centred on it, so the pointer resting there rests on
        // the tool tip too; the margins keep it inside the window.
        x: (bounded.width - width) / 2
        y: -topPadding
        width: Math.min(roomWidth, Math.ceil(wholeLines.implicitWidth) + leftPadding + rightPadding + scrollBar.width)
        height: Math.min(roomHeight, Math.ceil(wholeLines.height) + topPadding + bottomPadding)

        contentItem: Flickable {
            id: scroller
            objectName: "wholeTextScroller"
            clip: true
            contentWidth: width
            contentHeight: wholeLines.height
            boundsBehavior: Flickable.StopAtBounds
            Controls.ScrollBar.vertical: Controls.ScrollBar {
                id: scrollBar
                policy: scroller.contentHeight > scroller.height ? Controls.ScrollBar.AlwaysOn
                                                                 : Controls.ScrollBar.AlwaysOff
            }

            HoverHandler {
                id: tipHover
            }

            Text {
                id: wholeLines
                objectName: "wholeTextLines"
                width: scroller.width - scrollBar.width
                height: Math.ceil(implicitHeight)
                text: wholeText.text
                textFormat: Text.PlainText
                font: bounded.font
                color: wholeText.palette.toolTipText
                // Between words where it can, anywhere where it must (a
                // folder or a chunk key has no break).
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            }
        }
    }
}
