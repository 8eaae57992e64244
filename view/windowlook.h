#pragma once

// How the program's windows are drawn: the Material style, text drawn by the system's own
// rasterizer and what screen readers need. Applied once, before the first declarative file
// is loaded.
namespace WindowLook {

void apply();

} // namespace WindowLook
