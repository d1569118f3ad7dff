#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>
#include <string>

/** The file's canonical path (links resolved), or its path as given when it has none, for
    telling whether two paths are one file or folder.
*/
inline std::string realPathOf (const juce::File& f)
{
    std::error_code error;
    const auto canonical = std::filesystem::canonical (f.getFullPathName().toStdString(), error);
    return error ? f.getFullPathName().toStdString() : canonical.string();
}
