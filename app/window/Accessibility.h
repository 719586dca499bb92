#pragma once
// What assistive technology (a screen reader, through AT-SPI) and a keyboard-only user need of the
// configuration window, gathered in one place over the finished layout: an accessible name for
// every control that has no caption of its own to give one, labels tied to the boxes they name,
// the Tab order of the layout (left panel, right panel, then the resource editor below), and the
// keyboard focus taken into the resource editor when it opens and out of it when it closes.
//
//     buildBodyControls(); connectBodyHandlers();
//     describeForAssistiveTechnology(*this);   // once, when the window's body is built

namespace ondrelle {

class frmConfiguration;

void describeForAssistiveTechnology(frmConfiguration& window);

} // namespace ondrelle
