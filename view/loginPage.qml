import QtQuick 2.10
import QtQuick.Controls 2.2
import QtQuick.Controls.Material 2.2
import "constants.js" as Constants

Page {
    id: loginPage
    objectName: "loginPage"

    property string placeholderTextUser: "Usuario"
    property string placeholderTextPassword: "Contraseña"
    // Rich text ignores linkColor: the link takes its colour from the style sheet.
    property string recoveryLink: "<style>a { color: " + textColor + "; }</style><a href=\""
                                  + Constants.passwordRecoveryUrl + "\">¿Olvidaste tu contraseña?</a>"
    readonly property real focusBorder: Math.max(2, 2 * uiScale)

    function submit() {
        appWindow.loginUser(username.text, password.text, controlCheckBox.checked)
    }

    function openRecoveryPage() {
        Qt.openUrlExternally(Constants.passwordRecoveryUrl)
    }

    // Return and the keypad's Enter both submit the form. Only the page on top listens: a
    // login page can be pushed over another one, and two live shortcuts would be ambiguous.
    // Typing goes straight into the form: the first empty field has the focus when the page
    // shows, or takes it once the pop-up over it closes.
    StackView.onActivated: {
        appWindow.pageFocus = username.text === "" ? username : password
        appWindow.restoreFocus()
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: loginPage.StackView.status === StackView.Active && !appWindow.modalPopupOpen
        onActivated: submit()
    }

    component InputField: TextField {
        id: field
        width: 280 * uiScale
        height: 43 * uiScale
        topPadding: 8 * uiScale
        bottomPadding: 16 * uiScale
        horizontalAlignment: TextInput.AlignHCenter
        color: textColor
        font.family: fontLoaderFuruta
        font.pointSize: fontSizeH3
        selectByMouse: true
        Accessible.name: placeholderText
        // The style hides a centred placeholder while the field has the focus, and the form
        // opens with the focus in it: this one stays until something is typed.
        placeholderTextColor: "transparent"
        Text {
            objectName: "placeholder"
            anchors.fill: parent
            leftPadding: field.leftPadding
            rightPadding: field.rightPadding
            topPadding: field.topPadding
            bottomPadding: field.bottomPadding
            visible: field.length === 0 && field.preeditText === ""
            text: field.placeholderText
            font: field.font
            color: Qt.rgba(textColor.r, textColor.g, textColor.b, 0.5)
            horizontalAlignment: field.horizontalAlignment
            verticalAlignment: field.verticalAlignment
            elide: Text.ElideRight
            Accessible.ignored: true
        }
        background: Rectangle {
            width: field.width
            height: field.height - 6 * uiScale
            radius: field.height / 2
            color: containerColor
            // The field with the keyboard shows it by its accent border.
            border.color: field.activeFocus ? accentColor : containerColor
            border.width: field.activeFocus ? loginPage.focusBorder : 1
        }
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            cursorShape: Qt.IBeamCursor
        }
    }

    Rectangle {
        id: background
        anchors.fill: parent
        color: backGroundColor

        WindowButtons {
            id: windowButtons
            anchors.top: parent.top
            anchors.right: parent.right
        }

        Rectangle {
            id: logo
            objectName: "logo"
            width: 280 * uiScale
            height: 67 * uiScale
            color: "transparent"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: windowButtons.bottom
            anchors.topMargin: 150 * uiScale
            Image {
                anchors.fill: parent
                source: "qrc:/view/img/logo-zalvo.png"
                Accessible.role: Accessible.Graphic
                Accessible.name: "Zalvo"
            }
        }

        Label {
            id: versionLabel
            objectName: "versionLabel"
            // Clear of the window's edge on the smallest screens too.
            anchors.right: parent.right
            anchors.rightMargin: Math.max(8, 12 * uiScale)
            anchors.bottom: parent.bottom
            anchors.bottomMargin: Math.max(4, 6 * uiScale)
            text: "versión " + mainControllerView.getVersion()
            font.family: fontLoaderFuruta
            font.pointSize: scaledFont(10)
            color: textColor
        }
    }

    // The form hangs below the logo, so that the two never meet whatever the window's size.
    Column {
        id: column
        objectName: "loginForm"
        y: logo.y + logo.height + 23.5 * uiScale
        anchors.horizontalCenter: parent.horizontalCenter
        width: 280 * uiScale
        spacing: 10 * uiScale

        InputField {
            id: username
            objectName: "username"
            placeholderText: placeholderTextUser
        }

        InputField {
            id: password
            objectName: "password"
            placeholderText: placeholderTextPassword
            echoMode: button.pressed ? TextInput.Normal : TextInput.Password
            // Qt Quick withholds the name of a field it marks as a password, so the field is
            // never marked here: the accessible state still says the text is protected, from
            // the echo mode, and a screen reader says "Contraseña, texto protegido".
            Accessible.passwordEdit: false
            Accessible.onPasswordEditChanged: {
                if (Accessible.passwordEdit)
                    Accessible.passwordEdit = false
            }
            passwordCharacter: "\u2022"
            passwordMaskDelay: 1000

            ToolButton {
                id: button
                objectName: "eyeButton"
                // Placed on the background's line, but a child of the field: on Qt 6 the
                // field takes the presses meant for its background's children.
                width: 48 * uiScale
                height: 48 * uiScale
                anchors.right: password.background.right
                anchors.rightMargin: -1
                anchors.verticalCenter: password.background.verticalCenter
                // Inside a text field a button is not told of hovering unless it asks.
                hoverEnabled: true
                focusPolicy: Qt.NoFocus
                Accessible.name: "Mostrar contraseña"
                Accessible.description: "Muestra la contraseña mientras lo mantienes pulsado"
                contentItem: Item {
                    implicitWidth: 24 * uiScale
                    implicitHeight: 24 * uiScale
                    Image {
                        id: eyeIcon
                        anchors.centerIn: parent
                        width: 24 * uiScale
                        height: 24 * uiScale
                        source: button.pressed ? "qrc:/view/img/unseen.png"
                                               : "qrc:/view/img/seeable.png"
                        opacity: 0.5
                    }
                    HoverTint {
                        image: eyeIcon
                        shown: button.hovered
                    }
                }
            }
        }

        CheckBox {
            id: controlCheckBox
            objectName: "controlCheckBox"
            text: "Recuérdame"
            checked: true
            anchors.horizontalCenter: parent.horizontalCenter
            height: 53 * uiScale
            padding: 8 * uiScale
            spacing: 8 * uiScale
            Accessible.name: text
            indicator: Rectangle {
                implicitWidth: 18 * uiScale
                implicitHeight: 18 * uiScale
                x: controlCheckBox.leftPadding
                y: parent.height / 2 - height / 2
                radius: 3 * uiScale
                color: "transparent"
                border.color: textColor

                Rectangle {
                    width: 8 * uiScale
                    height: 8 * uiScale
                    x: 5 * uiScale
                    y: 5 * uiScale
                    radius: 2 * uiScale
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
            // Keyboard focus: a frame around box and label.
            background: Rectangle {
                color: "transparent"
                radius: 4 * uiScale
                border.color: textColor
                border.width: controlCheckBox.visualFocus ? loginPage.focusBorder : 0
            }
        }

        Item {
            width: 1
            height: 10 * uiScale
        }

        Button {
            id: control
            objectName: "loginButton"
            text: "Iniciar sesión"
            width: 280 * uiScale
            height: 50 * uiScale
            // The pill fills the button's whole height, without the style's insets.
            topInset: 0
            bottomInset: 0
            font.family: fontLoaderFuruta
            font.pointSize: fontSizeH2
            font.bold: true
            font.capitalization: Font.MixedCase
            Accessible.name: text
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
                implicitWidth: 100 * uiScale
                implicitHeight: 50 * uiScale
                radius: height / 2
                color: accentColor
                opacity: control.pressed ? 0.7 : 1
                border.color: textColor
                border.width: control.visualFocus ? loginPage.focusBorder : 0
            }
            // Once the click has been delivered: the sign-in waits in a nested event loop,
            // and a click still being delivered would keep ✕ from taking the next one.
            onClicked: Qt.callLater(submit)
        }

        // A link in the Tab order: Return or Space opens it like a click.
        Text {
            id: recoveryPass
            objectName: "recoveryPass"
            anchors.horizontalCenter: parent.horizontalCenter
            topPadding: 10 * uiScale
            bottomPadding: 10 * uiScale
            leftPadding: 4 * uiScale
            rightPadding: 4 * uiScale
            text: recoveryLink
            textFormat: Text.RichText
            linkColor: textColor
            color: textColor
            font.family: fontLoaderFuruta
            font.pointSize: fontSizeH3
            activeFocusOnTab: true
            Accessible.role: Accessible.Link
            Accessible.name: "¿Olvidaste tu contraseña?"
            Accessible.onPressAction: openRecoveryPage()
            onLinkActivated: function(link) { Qt.openUrlExternally(link) }
            // Return would otherwise submit the form through the page's shortcut.
            Keys.onShortcutOverride: function(event) {
                event.accepted = event.key === Qt.Key_Return || event.key === Qt.Key_Enter
            }
            Keys.onReturnPressed: openRecoveryPage()
            Keys.onEnterPressed: openRecoveryPage()
            Keys.onSpacePressed: openRecoveryPage()

            Rectangle {
                anchors.fill: parent
                anchors.topMargin: recoveryPass.topPadding - 3 * uiScale
                anchors.bottomMargin: recoveryPass.bottomPadding - 3 * uiScale
                color: "transparent"
                radius: 4 * uiScale
                border.color: textColor
                border.width: loginPage.focusBorder
                visible: recoveryPass.activeFocus
            }
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.NoButton
                cursorShape: parent.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor
            }
        }
    }
}
