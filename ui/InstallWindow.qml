// The install wizard of `tovik install --gui`: a header with the logo, the
// brand and the three steps, a white frame showing one of four pages
// (welcome, location, progress, done) and a footer. The controller writes the
// eight properties and answers the four signals; the pages' own buttons only
// change `page` and `hasError` or raise those signals.
//
// Geometry follows box rules written out by hand: a text takes its natural
// size rounded up to a whole pixel, centred columns place their group in the
// middle of the page, and stretching cells share the free length in
// proportion to their stretch. The window cannot be resized, so every page
// is laid out inside the frame the header and footer leave: texts from
// outside (the folder, an error chain, the notice) give up lines before
// anything leaves the window, and scroll in the lines they keep.
import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Dialogs
import "centred_column.js" as CentredColumn
import "percent_text.js" as Percent

Window {
    id: root

    property string installDir: "/opt/tovik"
    property string statusText: ""
    property real stepProgress: 0
    property bool hasError: false
    property string noticeText: ""
    property int page: 0
    property bool alwaysOnTop: false
    property real progress: 0
    signal closeWindow()
    signal launchApp()
    signal browseDir()
    signal startInstall()

    // The step the indicator marks: 0 on the welcome and location pages (and
    // below), 1 while installing, 2 once done (and above).
    readonly property int currentStep: page > 2 ? 2 : (page === 2 ? 1 : 0)

    function percentText(fraction) {
        return Percent.percentText(fraction * 100);
    }

    // The page events of the wizard's own buttons.
    function welcomeNext() {
        page = 1;
    }
    function locationBack() {
        page = 0;
    }
    function locationInstall() {
        page = 2;
        startInstall();
    }
    function progressChangeLocation() {
        hasError = false;
        page = 1;
    }

    // A text's natural length, rounded up to a whole pixel.
    function whole(length) {
        return Math.ceil(length);
    }

    title: "应用安装"
    width: 720
    height: 500
    minimumWidth: 720
    maximumWidth: 720
    minimumHeight: 500
    maximumHeight: 500
    color: "#F3F4F6"
    flags: root.alwaysOnTop ? (Qt.Window | Qt.WindowStaysOnTopHint) : Qt.Window

    // The window column: header, frame and footer 18 apart inside a padding
    // of 26; the frame takes the height the other two leave. Only the page
    // shown counts: should it need more even at its least, the frame grows
    // and the footer moves down.
    readonly property real headerHeight: Math.max(40, brand.naturalHeight, stepStrip.naturalHeight)
    readonly property real footerHeight: whole(footer.implicitHeight)
    readonly property real shownPageMinimum: [welcomePage, locationPage, progressPage, donePage][page]?.minimumHeight ?? 0
    readonly property real pageHeight: Math.max(500 - 52 - 36 - headerHeight - footerHeight, shownPageMinimum)
    // The least space a centred page keeps above and below its group when
    // its own padding does not fit.
    readonly property real leastPadding: 12

    // The system's folder picker, a modal child of this window.
    FolderDialog {
        id: folderPicker
        objectName: "folderPicker"
        parentWindow: root
        modality: Qt.WindowModal
    }

    Item {
        id: header
        objectName: "header"

        // The header row: logo, brand, filler and step strip, 12 apart. The
        // width left over goes to the filler (stretch 1) and the strip
        // (stretch 5, its entries' 2 + 2 + 1) in that proportion.
        readonly property real leftover: Math.max(0, 668 - 40 - brand.width - stepStrip.naturalWidth - 3 * 12)

        x: 26
        y: 26
        width: 668
        height: root.headerHeight

        Rectangle {
            id: logo
            objectName: "logo"
            width: 40
            height: 40
            radius: 10
            color: "#70FFAF"
            border.width: 0

            Text {
                objectName: "logoLetter"
                text: "O"
                font.pixelSize: 20
                font.weight: 700
                color: "#0F2D20"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                width: root.whole(implicitWidth)
                height: root.whole(implicitHeight)
                x: (40 - width) / 2
                y: (40 - height) / 2
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Item {
            id: brand
            objectName: "brand"

            readonly property real naturalHeight: brandTitle.height + 2 + brandSubtitle.height

            x: 52
            width: Math.max(root.whole(brandTitle.implicitWidth), root.whole(brandSubtitle.implicitWidth))
            height: header.height

            Text {
                id: brandTitle
                objectName: "brandTitle"
                y: (brand.height - brand.naturalHeight) / 2
                width: brand.width
                height: root.whole(implicitHeight)
                text: "Tovik"
                font.pixelSize: 18
                font.weight: 600
                color: "#334155"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                id: brandSubtitle
                objectName: "brandSubtitle"
                y: brandTitle.y + brandTitle.height + 2
                width: brand.width
                height: root.whole(implicitHeight)
                text: "应用安装向导"
                font.pixelSize: 12
                color: "#64748B"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Item {
            id: stepStrip
            objectName: "stepStrip"

            readonly property real naturalWidth: stepRow.implicitWidth
            readonly property real naturalHeight: Math.max(7, stepRow.labelHeight)

            x: brand.x + brand.width + 12 + header.leftover / 6 + 12
            width: naturalWidth + header.leftover * 5 / 6
            height: header.height

            // The entries at their natural widths, 8 apart, centred as a group.
            Row {
                id: stepRow

                readonly property real labelHeight: stepLabelMeasure.height

                x: (stepStrip.width - implicitWidth) / 2
                height: stepStrip.height
                spacing: 8

                Text {
                    id: stepLabelMeasure
                    visible: false
                    width: 0
                    height: root.whole(implicitHeight)
                    text: "选择位置"
                    font.pixelSize: 12
                }

                Repeater {
                    model: ["选择位置", "安装", "完成"]

                    Item {
                        id: entry

                        required property int index
                        required property string modelData
                        readonly property bool reached: index <= root.currentStep

                        objectName: "stepEntry" + index
                        width: 7 + 6 + stepLabel.width + (connector.active ? 6 + 22 : 0)
                        height: stepStrip.height

                        // Dots and connectors sit at the top edge; only the
                        // labels are centred over the header's height.
                        Rectangle {
                            objectName: "stepDot"
                            width: 7
                            height: 7
                            radius: 4
                            border.width: 0
                            color: entry.reached ? "#70FFAF" : "#D1D5DB"
                        }
                        Text {
                            id: stepLabel
                            objectName: "stepLabel"
                            x: 13
                            width: root.whole(implicitWidth)
                            height: entry.height
                            text: entry.modelData
                            font.pixelSize: 12
                            verticalAlignment: Text.AlignVCenter
                            color: entry.reached ? "#1B5E45" : "#64748B"
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        Loader {
                            id: connector
                            objectName: "stepConnector"
                            x: 13 + stepLabel.width + 6
                            active: entry.index < 2
                            sourceComponent: Component {
                                Rectangle {
                                    objectName: "stepConnectorLine"
                                    width: 22
                                    height: 1
                                    color: "#D1D5DB"
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        id: frame
        objectName: "frame"
        x: 26
        y: 26 + root.headerHeight + 18
        width: 668
        height: root.pageHeight
        color: "#FFFFFF"
        border.width: 1
        border.color: "#D1D5DB"
        radius: 14

        // Welcome: icon, title, text and button, 16 apart, centred as a group
        // inside a padding of 40.
        Item {
            id: welcomePage
            objectName: "welcomePage"

            readonly property var cells: [68, welcomeTitle.height, welcomeText.height, 40].map(CentredColumn.fixed)
            readonly property real minimumHeight: CentredColumn.minimumLength(root.leastPadding, 16, cells)
            readonly property var layout: CentredColumn.layout(height, 40, root.leastPadding, 16, cells)
            readonly property real groupTop: layout.tops[0]

            visible: root.page === 0
            width: 668
            height: root.pageHeight

            Item {
                objectName: "welcomeIconRow"
                x: 40
                y: welcomePage.groupTop
                width: 588
                height: 68

                Rectangle {
                    objectName: "welcomeIcon"
                    x: 260
                    width: 68
                    height: 68
                    radius: 18
                    color: "#E6FFF3"
                    border.width: 0

                    Text {
                        text: "O"
                        font.pixelSize: 34
                        font.weight: 700
                        color: "#1B5E45"
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        width: root.whole(implicitWidth)
                        height: root.whole(implicitHeight)
                        x: (68 - width) / 2
                        y: (68 - height) / 2
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
            Text {
                id: welcomeTitle
                objectName: "welcomeTitle"
                x: 40
                y: welcomePage.groupTop + 68 + 16
                width: 588
                height: root.whole(implicitHeight)
                text: "安装 Ostrax 应用"
                font.pixelSize: 24
                font.weight: 600
                color: "#334155"
                horizontalAlignment: Text.AlignHCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                id: welcomeText
                objectName: "welcomeText"
                x: 40
                y: welcomeTitle.y + welcomeTitle.height + 16
                width: 588
                height: root.whole(implicitHeight)
                text: "选择安装位置后，将下载并安装应用及依赖。"
                font.pixelSize: 14
                color: "#64748B"
                horizontalAlignment: Text.AlignHCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            PrimaryButton {
                objectName: "welcomeStartButton"
                x: 40 + 220
                y: welcomeText.y + welcomeText.height + 16
                width: 148
                height: 40
                text: "开始安装"
                onClicked: root.welcomeNext()
            }
        }

        // Location: title at the top, the button row at the bottom, the
        // filler between the note and the buttons takes the free height.
        Item {
            id: locationPage
            objectName: "locationPage"

            // Everything but the filler, 16 apart inside a padding of 32.
            readonly property real minimumHeight: locationTitle.height + locationText.height + 1 + 32 + 40
                                                  + locationNote.height + 0 + 40 + 7 * 16 + 64

            visible: root.page === 1
            width: 668
            height: root.pageHeight

            Text {
                id: locationTitle
                objectName: "locationTitle"
                x: 32
                y: 32
                width: 604
                height: root.whole(implicitHeight)
                text: "选择安装位置"
                font.pixelSize: 24
                font.weight: 600
                color: "#334155"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                id: locationText
                objectName: "locationText"
                x: 32
                y: locationTitle.y + locationTitle.height + 16
                width: 604
                height: root.whole(implicitHeight)
                text: "将安装到下面的目录，请选择有写入权限的位置。"
                font.pixelSize: 14
                color: "#64748B"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Rectangle {
                id: divider
                objectName: "divider"
                x: 32
                y: locationText.y + locationText.height + 16
                width: 604
                height: 1
                color: "#D1D5DB"
            }
            Item {
                id: labelRow
                objectName: "directoryLabelRow"
                x: 32
                y: divider.y + 1 + 16
                width: 604
                height: 32

                Text {
                    id: directoryLabel
                    objectName: "directoryLabel"
                    width: root.whole(implicitWidth)
                    height: 32
                    text: "安装目录"
                    font.pixelSize: 12
                    color: "#64748B"
                    verticalAlignment: Text.AlignVCenter
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                SecondaryButton {
                    objectName: "browseButton"
                    // Against the right end while the label leaves room for it.
                    x: Math.max(604 - 88, directoryLabel.width + 10 + 10)
                    width: 88
                    height: 32
                    text: "浏览..."
                    onClicked: root.browseDir()
                }
            }
            Rectangle {
                id: directoryBox
                objectName: "directoryBox"
                x: 32
                y: labelRow.y + 32 + 16
                width: 604
                height: 40
                color: "transparent"
                border.width: 1
                border.color: "#D1D5DB"
                radius: 8

                // Read-only: the text is the directory itself and changes only
                // through the folder picker. The style draws it (text colour
                // included); only its own background gives way to the box's.
                Controls.TextField {
                    id: directoryField
                    objectName: "directoryField"
                    anchors.fill: parent
                    readOnly: true
                    activeFocusOnTab: false
                    activeFocusOnPress: false
                    selectByMouse: false
                    placeholderText: ""
                    font.pixelSize: 14
                    clip: true
                    text: root.installDir
                    background: Item {}
                    Accessible.name: text
                }
                // Over the whole field: a left click browses, nothing else
                // reaches the field (no focus, no menu).
                MouseArea {
                    objectName: "directoryTouch"
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    cursorShape: Qt.PointingHandCursor
                    onClicked: mouse => {
                        if (mouse.button === Qt.LeftButton)
                            root.browseDir();
                    }
                }
            }
            Text {
                id: locationNote
                objectName: "locationNote"
                x: 32
                y: directoryBox.y + 40 + 16
                width: 604
                height: root.whole(implicitHeight)
                text: "安装器只处理 app 类型包；其他包请使用 tovik install <type>。"
                font.pixelSize: 12
                color: "#64748B"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item {
                id: locationButtons
                objectName: "locationButtonRow"
                x: 32
                // The filler takes what is left; 0 when nothing is.
                y: locationPage.height - 32 - 40
                width: 604
                height: 40

                SecondaryButton {
                    objectName: "previousButton"
                    x: 334
                    text: "上一步"
                    onClicked: root.locationBack()
                }
                PrimaryButton {
                    objectName: "installButton"
                    x: 456
                    width: 148
                    height: 40
                    text: "开始安装"
                    onClicked: root.locationInstall()
                }
            }
        }

        // Progress: title, status, progress block and the back button or the
        // busy note, 16 apart, centred as a group inside a padding of 42. A
        // status too long for the page (an error chain) keeps the lines that
        // fit and scrolls in them.
        Item {
            id: progressPage
            objectName: "progressPage"

            readonly property real lastCellHeight: root.hasError ? 40 : busyNote.naturalHeight
            readonly property var cells: [
                CentredColumn.fixed(progressTitle.height),
                CentredColumn.text(root.whole(statusLine.implicitHeight), root.whole(statusLine.lineHeight), 0),
                CentredColumn.fixed(progressBlock.height),
                CentredColumn.fixed(lastCellHeight),
            ]
            readonly property real minimumHeight: CentredColumn.minimumLength(root.leastPadding, 16, cells)
            readonly property var layout: CentredColumn.layout(height, 42, root.leastPadding, 16, cells)
            readonly property real groupTop: layout.tops[0]

            visible: root.page === 2
            width: 668
            height: root.pageHeight

            Text {
                id: progressTitle
                objectName: "progressTitle"
                x: 42
                y: progressPage.groupTop
                width: 584
                height: root.whole(implicitHeight)
                text: root.hasError ? "安装未完成" : "正在安装"
                font.pixelSize: 24
                font.weight: 600
                color: root.hasError ? "#EF4444" : "#334155"
                horizontalAlignment: Text.AlignHCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            BoundedText {
                id: statusLine
                objectName: "statusLine"
                x: 42
                y: progressTitle.y + progressTitle.height + 16
                width: 584
                height: progressPage.layout.heights[1]
                text: root.statusText
                font.pixelSize: 14
                color: root.hasError ? "#EF4444" : "#64748B"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            }
            Item {
                id: progressBlock
                objectName: "progressBlock"
                x: 42
                y: statusLine.y + statusLine.height + 16
                width: 584
                height: progressRow.height + 6 + 4

                Item {
                    id: progressRow
                    width: 584
                    height: Math.max(progressLabel.height, percentLabel.height)

                    Text {
                        id: progressLabel
                        objectName: "progressLabel"
                        width: root.whole(implicitWidth)
                        height: root.whole(implicitHeight)
                        text: "下载进度"
                        font.pixelSize: 12
                        color: "#64748B"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Text {
                        id: percentLabel
                        objectName: "percentText"
                        x: 584 - width
                        width: root.whole(implicitWidth)
                        height: root.whole(implicitHeight)
                        text: root.percentText(root.progress)
                        font.pixelSize: 12
                        color: "#64748B"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                ProgressBar {
                    objectName: "progressBar"
                    y: progressRow.height + 6
                    width: 584
                    fraction: root.progress
                }
            }
            Loader {
                id: backButton
                objectName: "backButton"
                x: 42
                y: progressBlock.y + progressBlock.height + 16
                active: root.hasError
                sourceComponent: Component {
                    SecondaryButton {
                        objectName: "backButtonFace"
                        text: "返回修改目录"
                        onClicked: root.progressChangeLocation()
                    }
                }
            }
            Loader {
                id: busyNote
                objectName: "busyNote"

                readonly property real naturalHeight: busyNoteMeasure.height

                x: 42
                y: progressBlock.y + progressBlock.height + 16
                active: !root.hasError
                sourceComponent: Component {
                    Text {
                        objectName: "busyNoteText"
                        width: 584
                        height: root.whole(implicitHeight)
                        text: "安装过程中请勿关闭窗口"
                        font.pixelSize: 12
                        color: "#64748B"
                        horizontalAlignment: Text.AlignHCenter
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }

                Text {
                    id: busyNoteMeasure
                    visible: false
                    height: root.whole(implicitHeight)
                    text: "安装过程中请勿关闭窗口"
                    font.pixelSize: 12
                }
            }
        }

        // Done: check, title, label, path box, launch, the notice while there
        // is one, close; 14 apart, centred as a group inside a padding of 40.
        // The path and the notice wrap anywhere and show at most 3 lines
        // each, fewer when the page cannot hold them; the rest scrolls.
        Item {
            id: donePage
            objectName: "donePage"

            readonly property bool hasNotice: root.noticeText !== ""
            readonly property var cells: {
                const cells = [68, doneTitle.height, doneLabel.height].map(CentredColumn.fixed);
                cells.push(CentredColumn.text(root.whole(pathText.implicitHeight), root.whole(pathText.lineHeight), 20));
                cells.push(CentredColumn.fixed(40));
                if (hasNotice)
                    cells.push(CentredColumn.text(root.whole(noticeMeasure.implicitHeight),
                                                  root.whole(noticeMeasure.lineHeight), 0));
                cells.push(CentredColumn.fixed(40));
                return cells;
            }
            readonly property real minimumHeight: CentredColumn.minimumLength(root.leastPadding, 14, cells)
            readonly property var layout: CentredColumn.layout(height, 40, root.leastPadding, 14, cells)

            visible: root.page === 3
            width: 668
            height: root.pageHeight

            Item {
                objectName: "checkRow"
                x: 40
                y: donePage.layout.tops[0]
                width: 588
                height: 68

                Rectangle {
                    objectName: "checkCircle"
                    x: 260
                    width: 68
                    height: 68
                    radius: 34
                    color: "#ECFDF5"
                    border.width: 0

                    Text {
                        text: "✓"
                        font.pixelSize: 32
                        color: "#10B981"
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        width: root.whole(implicitWidth)
                        height: root.whole(implicitHeight)
                        x: (68 - width) / 2
                        y: (68 - height) / 2
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
            Text {
                id: doneTitle
                objectName: "doneTitle"
                x: 40
                y: donePage.layout.tops[1]
                width: 588
                height: root.whole(implicitHeight)
                text: "安装完成"
                font.pixelSize: 24
                font.weight: 600
                color: "#334155"
                horizontalAlignment: Text.AlignHCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                id: doneLabel
                objectName: "doneLabel"
                x: 40
                y: donePage.layout.tops[2]
                width: 588
                height: root.whole(implicitHeight)
                text: "已安装到："
                font.pixelSize: 12
                color: "#64748B"
                horizontalAlignment: Text.AlignHCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Rectangle {
                id: pathBox
                objectName: "pathBox"
                x: 40
                y: donePage.layout.tops[3]
                width: 588
                height: donePage.layout.heights[3]
                color: "#FFFFFF"
                border.width: 1
                border.color: "#D1D5DB"
                radius: 8

                BoundedText {
                    id: pathText
                    objectName: "pathText"
                    x: 10
                    y: 10
                    width: 568
                    height: pathBox.height - 20
                    text: root.installDir
                    font.pixelSize: 12
                    color: "#64748B"
                    horizontalAlignment: Text.AlignHCenter
                    maximumLineCount: 3
                }
            }
            PrimaryButton {
                id: launchButton
                objectName: "launchButton"
                x: 40 + 220
                y: donePage.layout.tops[4]
                width: 148
                height: 40
                text: "启动"
                onClicked: root.launchApp()
            }
            Loader {
                id: noticeNote
                objectName: "noticeNote"
                x: 40
                y: donePage.layout.tops[5]
                active: donePage.hasNotice
                sourceComponent: Component {
                    BoundedText {
                        objectName: "noticeText"
                        width: 588
                        height: donePage.layout.heights[5]
                        text: root.noticeText
                        font.pixelSize: 12
                        color: "#EF4444"
                        horizontalAlignment: Text.AlignHCenter
                        maximumLineCount: 3
                    }
                }

                BoundedText {
                    id: noticeMeasure
                    visible: false
                    width: 588
                    text: root.noticeText
                    font.pixelSize: 12
                    maximumLineCount: 3
                }
            }
            SecondaryButton {
                objectName: "closeButton"
                x: 40 + 238
                y: donePage.layout.tops[donePage.layout.tops.length - 1]
                text: "关闭"
                onClicked: root.closeWindow()
            }
        }
    }

    Text {
        id: footer
        objectName: "footer"
        x: 26
        y: 26 + root.headerHeight + 18 + root.pageHeight + 18
        width: 668
        height: root.footerHeight
        text: "tovik 包管理"
        font.pixelSize: 12
        color: "#64748B"
        horizontalAlignment: Text.AlignHCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
