import QtQuick 2.10
import QtQuick.Controls 2.2
import QtQuick.Controls.Material 2.2

// The close question. It answers to the keyboard: the focus starts on "No", Tab moves
// between the buttons, Return or Space presses the focused one, Escape means "No".
ModalPopup {
    id: root
    z: 3
    closePolicy: Popup.CloseOnEscape
    title: "Cerrar el programa"

    onAboutToShow: buttonNo.focus = true

    component AnswerButton: Button {
        id: answer
        width: 120 * uiScale
        implicitHeight: 49 * uiScale
        topInset: 6 * uiScale
        bottomInset: 6 * uiScale
        font.family: fontLoaderFuruta
        font.pointSize: fontSizeH2
        font.capitalization: Font.MixedCase
        Accessible.name: text
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        contentItem: Text {
            text: answer.text
            font: answer.font
            color: "#ffffff"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            opacity: answer.enabled ? 1.0 : 0.3
        }
        background: Rectangle {
            width: answer.width
            implicitHeight: 35 * uiScale
            radius: height / 2
            color: accentColor
            opacity: answer.pressed ? 0.7 : 1
            // Drawn for any focus: the question opens with it on "No", ready for Return.
            border.width: answer.activeFocus ? Math.max(2, 2 * uiScale) : 0
            border.color: textColor
        }
    }

    Label {
        id: question
        objectName: "closeQuestion"
        anchors.top: parent.verticalCenter
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, root.width - 40 * uiScale)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: "¿Quieres cerrar el programa?"
        font.bold: true
        font.family: fontLoaderFuruta
        font.pointSize: fontSizeH2
        color: textColor
    }

    // What becomes of the work under way.
    Label {
        id: consequence
        objectName: "closeConsequence"
        anchors.top: question.bottom
        anchors.topMargin: visible ? 6 * uiScale : 0
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, root.width - 40 * uiScale)
        height: visible ? implicitHeight : 0
        visible: runState.closeNeedsQuestion
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: "La descarga se detendrá y continuará la próxima vez que abras el programa"
        font.family: fontLoaderFuruta
        font.pointSize: fontSizeH4
        color: textColor
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Row {
        anchors.top: consequence.bottom
        anchors.horizontalCenter: question.horizontalCenter
        topPadding: 10 * uiScale
        spacing: 8 * uiScale

        AnswerButton {
            id: buttonYes
            objectName: "buttonYes"
            text: "Sí"
            onClicked: appWindow.close()
        }

        AnswerButton {
            id: buttonNo
            objectName: "buttonNo"
            text: "No"
            onClicked: root.close()
        }
    }
}
