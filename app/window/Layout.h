#pragma once
// The configuration window's outer heights in twips: the resource editor below the two frames is
// shown by making the window taller.

namespace ondrelle {

constexpr int kHeightAtCreation = 6255;
constexpr int kHeightEditorHidden = 4350;
constexpr int kHeightEditorShown = 6855;

} // namespace ondrelle
