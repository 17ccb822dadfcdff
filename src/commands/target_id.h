#pragma once

#include <string>

namespace tavrune::commands {

// A fresh random (version 4) UUID in its hyphenated lower-case form.
std::string random_uuid();

}  // namespace tavrune::commands
