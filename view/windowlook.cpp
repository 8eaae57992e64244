#include "windowlook.h"

#include "view/accessibility.h"

#include <QQuickStyle>
#include <QQuickWindow>

void WindowLook::apply()
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // Qt Quick draws text through distance fields by default: a shader run for every glyph
    // pixel of every frame. With software OpenGL (a virtual machine, Remote Desktop, a
    // machine without a GPU driver) that was most of each frame drawn while the progress
    // ring moves. Nothing in the window is scaled or turned, where distance fields pay off.
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
    Accessibility::install();
}
