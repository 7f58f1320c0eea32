// The names opk extracts: a pack entry's path must name a place inside the target folder.
#pragma once

#include <string>

// A path of components joined by '/', none of them empty, "." or "..", and none holding '\\'
// or a zero byte: such a path cannot lead outside the folder it is joined to.
bool IsSafeRelative(const std::string& sPath);
