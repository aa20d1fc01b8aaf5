#pragma once
#include <cstdint>
#include <string>

namespace tovi {

// One attached (or extracted) file. Paths and titles are UTF-8 here; they are
// converted to Windows-1252 only where they travel in the hidden data block.
struct ClsFile {
    std::string KeyFile;    // exactly 3 characters
    std::string TypeFile;   // last 3 characters of the path
    int32_t LenBytes = 0;
    std::string filename;   // full path
    std::string FileTitle;
    // Extracted files only: the title the file carried in the hidden block,
    // trailing blanks removed, as it came (not yet made safe for a path).
    std::string CarriedTitle;
    // Extracted files only: the type the record carried, padding kept.
    std::string CarriedType;
};

}  // namespace tovi
