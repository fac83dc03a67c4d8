// The update window of `tovik update --gui`: a card with the status text, the
// progress while an update runs, and the start or restart button. The
// controller writes the five properties and answers the two signals.
import QtQuick
import "percent_text.js" as Percent

Window {
    id: root

    property bool alwaysOnTop: false
    property real progressPercent: 0
    property bool updating: false
    property bool updateDone: false
    property string statusText: ""
    signal restartApp()
    signal startUpdate()

    // The percent text: rounded to a whole number, halves away from zero.
    function percentText(percent) {
        return Percent.percentText(percent);
    }

    title: "更新"
    width: 400
    height: 260
    minimumWidth: 400
    maximumWidth: 400
    minimumHeight: 260
    maximumHeight: 260
    color: "#F3F4F6"
    flags: root.alwaysOnTop ? (Qt.Window | Qt.WindowStaysOnTopHint) : Qt.Window

    Rectangle {
        id: card
        objectName: "card"

        // The card's cells from top to bottom: the status text, the progress
        // panel while it exists, the filler (0 high when everything fits) and
        // one button, 14 apart. The block is centred in the card's inner
        // height, which never grows (the window cannot): a status too long
        // for the room the other cells leave keeps the whole lines that fit
        // and scrolls there, beside the button, never over it.
        readonly property real panelCell: progressPanel.item ? progressPanel.item.height + 14 : 0
        readonly property real statusRoom: 172 - panelCell - 14 - 0 - 14 - 36
        readonly property real blockHeight: statusLabel.height + panelCell + 14 + 0 + 14 + 36
        readonly property real blockTop: 24 + (172 - blockHeight) / 2

        x: 20
        y: 20
        width: 360
        height: 220
        color: "#FFFFFF"
        border.width: 1
        border.color: "#D1D5DB"
        radius: 14

        BoundedText {
            id: statusLabel
            objectName: "statusText"
            x: 24
            y: card.blockTop
            width: 312
            // Whole lines, at least one.
            height: Math.min(implicitHeight,
                             Math.max(lineHeight, Math.floor(card.statusRoom / lineHeight) * lineHeight))
            text: root.statusText
            font.pixelSize: 14
            color: "#334155"
            horizontalAlignment: Text.AlignHCenter
            // Between words where it can, anywhere where it must (a chunk key
            // has no break), so no line runs past the card.
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        }

        Loader {
            id: progressPanel
            objectName: "progressPanel"
            x: 24
            y: statusLabel.y + statusLabel.height + 14
            width: 312
            active: root.updating
            sourceComponent: Component {
                Item {
                    objectName: "progressPanelContent"
                    width: 312
                    height: headerRow.height + 6 + 4

                    Item {
                        id: headerRow
                        width: 312
                        height: Math.max(progressLabel.implicitHeight, percentLabel.implicitHeight)

                        Text {
                            id: progressLabel
                            objectName: "progressLabel"
                            text: "更新进度"
                            font.pixelSize: 12
                            color: "#64748B"
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        Text {
                            id: percentLabel
                            objectName: "percentText"
                            x: 312 - width
                            text: root.percentText(root.progressPercent)
                            font.pixelSize: 12
                            color: "#64748B"
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }

                    ProgressBar {
                        objectName: "progressBar"
                        y: headerRow.height + 6
                        width: 312
                        fraction: root.progressPercent / 100
                    }
                }
            }
        }

        // The filler takes no height while the block fits; it keeps two
        // spacings between the part above it and the button.
        Item {
            id: filler
            objectName: "filler"
            x: 24
            y: statusLabel.y + statusLabel.height + 14 + card.panelCell
            width: 312
            height: 0
        }

        Loader {
            id: startButton
            objectName: "startButton"
            x: 24
            y: filler.y + 14
            width: 312
            active: !root.updateDone
            sourceComponent: Component {
                Item {
                    width: 312
                    height: 36
                    PrimaryButton {
                        objectName: "primaryButton"
                        x: 90
                        width: 132
                        height: 36
                        text: "开始更新"
                        enabled: !root.updating
                        onClicked: root.startUpdate()
                    }
                }
            }
        }

        Loader {
            id: restartButton
            objectName: "restartButton"
            x: 24
            y: filler.y + 14
            width: 312
            active: root.updateDone
            sourceComponent: Component {
                Item {
                    width: 312
                    height: 36
                    PrimaryButton {
                        objectName: "primaryButton"
                        x: 90
                        width: 132
                        height: 36
                        text: "重启应用"
                        onClicked: root.restartApp()
                    }
                }
            }
        }
    }
}
