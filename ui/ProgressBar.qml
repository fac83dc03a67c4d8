// The thin progress bar of the windows: a grey rounded track filled from the
// left in mint by `fraction` (0 empty, 1 full).
import QtQuick

Rectangle {
    id: track

    property real fraction: 0
    // The fill's length: the track's width times the fraction, unlimited.
    readonly property real fillWidth: isFinite(width * fraction) ? width * fraction : 0

    implicitHeight: 4
    height: 4
    radius: 2
    color: "#E5E7EB"
    border.width: 0

    Item {
        id: barClip
        width: track.width
        height: 4
        clip: true

        // What shows of the fill inside the track's rounded outline: a fill
        // longer than the track ends with the track's own rounded end, none
        // shows for a length of 0 or less.
        Rectangle {
            id: fill
            objectName: "fill"
            width: Math.max(0, Math.min(track.fillWidth, track.width))
            height: 4
            radius: 2
            color: "#70FFAF"
            border.width: 0
        }
    }
}
