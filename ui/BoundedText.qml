// A text of either window that comes from outside (a folder, an error
// chain) and may be long: shown as written, wrapped inside its width and cut
// to the lines its height (or `maximumLineCount`) holds, the last one elided.
// While the pointer rests on a cut text, the whole text is its tool tip.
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
    Controls.ToolTip.text: text
    Controls.ToolTip.visible: hover.hovered && truncated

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
}
