import QtQuick 2.10
import QtQuick.Layouts 1.3
import QtQuick.Controls 2.2
import QtQuick.Controls.Material 2.2
import QtGraphicalEffects 1.0
import "constants.js" as Constants

Page {
    id: loginPage
    objectName: "loginPage"

    property string placeholderTextUser: "Usuario"
    property string placeholderTextPassword: "Contraseña"
    // Rich text ignores linkColor: the link takes its colour from the style sheet.
    property string recoveryLink: "<style>a { color: " + textColor + "; }</style><a href=\""
                                  + Constants.passwordRecoveryUrl + "\">¿Olvidaste tu contraseña?</a>"

    function submit() {
        appWindow.loginUser(username.text, password.text, controlCheckBox.checked)
    }

    // Return and the keypad's Enter both submit the form. Only the page on top listens: a
    // login page can be pushed over another one, and two live shortcuts would be ambiguous.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: loginPage.StackView.status === StackView.Active
        onActivated: submit()
    }

    Rectangle {
        id: background
        anchors.fill: parent
        color: backGroundColor

        ToolButton {
            id: buttomClose
            objectName: "buttomClose"
            anchors.top: parent.top
            anchors.right: parent.right
            focusPolicy: Qt.NoFocus
            contentItem: Item {
                implicitWidth: 14
                implicitHeight: 14
                Image {
                    id: closeIcon
                    anchors.centerIn: parent
                    width: 14
                    height: 14
                    source: "qrc:/view/img/close-window.png"
                    opacity: 0.5
                }
                ColorOverlay {
                    anchors.fill: closeIcon
                    source: closeIcon
                    color: textColor
                    cached: true
                    visible: buttomClose.hovered
                }
            }
            onClicked: opendPopupCloseProgram()
        }

        ToolButton {
            id: buttomMinimizar
            objectName: "buttomMinimizar"
            anchors.top: parent.top
            anchors.right: buttomClose.left
            focusPolicy: Qt.NoFocus
            contentItem: Item {
                implicitWidth: 14
                implicitHeight: 14
                Image {
                    id: minimizeIcon
                    anchors.centerIn: parent
                    width: 14
                    height: 14
                    source: "qrc:/view/img/minimize-window.png"
                    opacity: 0.5
                }
                ColorOverlay {
                    anchors.fill: minimizeIcon
                    source: minimizeIcon
                    color: textColor
                    cached: true
                    visible: buttomMinimizar.hovered
                }
            }
            onClicked: minize()
        }

        Rectangle {
            id: logo
            width: 280
            height: 67
            color: "transparent"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: buttomClose.bottom
            anchors.topMargin: 150
            Image {
                anchors.fill: parent
                source: "qrc:/view/img/logo-zalvo.png"
            }
        }

        Label {
            id: versionLabel
            objectName: "versionLabel"
            anchors.right: parent.right
            anchors.rightMargin: 3
            anchors.bottom: parent.bottom
            text: "versión " + mainControllerView.getVersion()
            font.pointSize: 10
            color: textColor
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 150

        ColumnLayout {
            id: column
            Layout.preferredWidth: 280
            Layout.alignment: Qt.AlignHCenter
            spacing: 10

            TextField {
                id: username
                objectName: "username"
                placeholderText: placeholderTextUser
                Layout.preferredWidth: 280
                Layout.preferredHeight: 43
                horizontalAlignment: TextInput.AlignHCenter
                color: textColor
                font.family: fontLoaderFuruta
                font.pointSize: fontSizeH3
                selectByMouse: true
                background: Rectangle {
                    width: username.width
                    height: username.height - 6
                    radius: username.height / 2
                    color: containerColor
                    border.color: containerColor
                }
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.NoButton
                    cursorShape: Qt.IBeamCursor
                }
            }

            TextField {
                id: password
                objectName: "password"
                placeholderText: placeholderTextPassword
                Layout.preferredWidth: 280
                Layout.preferredHeight: 43
                horizontalAlignment: TextInput.AlignHCenter
                color: textColor
                font.family: fontLoaderFuruta
                font.pointSize: fontSizeH3
                selectByMouse: true
                echoMode: button.pressed ? TextInput.Normal : TextInput.Password
                passwordCharacter: "\u2022"
                passwordMaskDelay: 1000
                background: Rectangle {
                    width: password.width
                    height: password.height - 6
                    radius: password.height / 2
                    color: containerColor
                    border.color: containerColor

                    ToolButton {
                        id: button
                        objectName: "eyeButton"
                        anchors.right: parent.right
                        anchors.rightMargin: -1
                        anchors.verticalCenter: parent.verticalCenter
                        focusPolicy: Qt.NoFocus
                        contentItem: Item {
                            implicitWidth: 24
                            implicitHeight: 24
                            Image {
                                id: eyeIcon
                                anchors.centerIn: parent
                                width: 24
                                height: 24
                                source: button.pressed ? "qrc:/view/img/unseen.png"
                                                       : "qrc:/view/img/seeable.png"
                                opacity: 0.5
                            }
                            ColorOverlay {
                                anchors.fill: eyeIcon
                                source: eyeIcon
                                color: textColor
                                cached: true
                                visible: button.hovered
                            }
                        }
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.NoButton
                    cursorShape: Qt.IBeamCursor
                }
            }

            CheckBox {
                id: controlCheckBox
                objectName: "controlCheckBox"
                text: "Recuérdame"
                checked: true
                Layout.alignment: Qt.AlignHCenter
                indicator: Rectangle {
                    implicitWidth: 18
                    implicitHeight: 18
                    x: controlCheckBox.leftPadding
                    y: parent.height / 2 - height / 2
                    radius: 3
                    color: "transparent"
                    border.color: textColor

                    Rectangle {
                        width: 8
                        height: 8
                        x: 5
                        y: 5
                        radius: 2
                        color: accentColor
                        visible: controlCheckBox.checked
                    }
                }
                contentItem: Text {
                    text: controlCheckBox.text
                    font.family: fontLoaderFuruta
                    font.pointSize: fontSizeH3
                    color: textColor
                    opacity: enabled ? 1.0 : 0.3
                    verticalAlignment: Text.AlignVCenter
                    leftPadding: controlCheckBox.indicator.width + controlCheckBox.spacing
                }
            }

            Item {
                Layout.preferredHeight: 10
                height: 10
            }

            Button {
                id: control
                objectName: "loginButton"
                text: "Iniciar Sesión"
                Layout.preferredWidth: 280
                Layout.preferredHeight: 50
                // The pill fills the button's whole height, without the style's insets.
                topInset: 0
                bottomInset: 0
                font.family: fontLoaderFuruta
                font.pointSize: fontSizeH2
                font.bold: true
                font.capitalization: Font.MixedCase
                contentItem: Text {
                    text: control.text
                    font: control.font
                    color: "#ffffff"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    opacity: enabled ? 1.0 : 0.3
                }
                background: Rectangle {
                    implicitWidth: 100
                    implicitHeight: 50
                    radius: 25
                    color: accentColor
                    opacity: control.pressed ? 0.7 : 1
                }
                onClicked: submit()
            }

            Text {
                id: recoveryPass
                objectName: "recoveryPass"
                text: recoveryLink
                textFormat: Text.RichText
                linkColor: textColor
                color: textColor
                font.family: fontLoaderFuruta
                font.pointSize: fontSizeH3
                Layout.alignment: Qt.AlignHCenter
                Layout.margins: 10
                onLinkActivated: Qt.openUrlExternally(link)
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.NoButton
                    cursorShape: parent.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor
                }
            }
        }
    }
}
