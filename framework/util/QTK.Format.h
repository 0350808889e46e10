// Format: a text with placeholders filled from variants.
//
// Placeholders: "%" [index ":"] ["-"] [width] ["." precision] type, where
// width and precision may be "*" (taken from the arguments), and type is one
// of d u x e f g n m s (or "%%" for "%"). Placeholders take the arguments in
// order; arguments that no placeholder takes are ignored. A placeholder
// without a fitting argument raises EConvertError
// "Format '%s' invalid or incompatible with argument" with the format text.
// Integers fit d u x; reals, dates and currency fit e f g n m; texts fit s.
// Reals use the Swedish decimal comma.
#pragma once

#include <string>

#include "QTK.Variant.h"

namespace qtk {

std::string Format(const std::string& AFormat, const TVarRecs& AArgs);

}  // namespace qtk
