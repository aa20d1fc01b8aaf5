#pragma once
// The one place that decides what kind of carrier a file is, and the facts
// about each kind that the front ends show (file names, dialog labels).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovi {

// Carrier kinds, with the numbers the engine's CarrierKind has always used:
// 0 none, 7 bitmap, 8 wave, 9 PNG picture, 10 JPEG photograph. Each engine keeps its own
// (ClsStegano::CarrierKind), set by whoever chose its carrier.
enum CarrierKindCode : int32_t {
    kCarrierNone = 0,
    kCarrierBitmap = 7,
    kCarrierWave = 8,
    kCarrierPng = 9,
    kCarrierJpeg = 10,
};

// How a preview shows and describes a carrier of a kind.
enum class CarrierLook { BitmapPicture, PngPicture, JpegPicture, Sound };

struct CarrierKindFacts {
    CarrierKindCode kind;
    const char* name;         // the format's name in texts: "PNG"
    const char* extension;    // with its dot, lower case; any letter case matches
    const char* alias;        // a second extension of the kind, or nullptr
    const char* openLabel;    // the carrier dialog's filter for this kind
    const char* saveLabel;    // the hide wizard's output dialog after such a carrier
    CarrierLook look;
    // Whether a file starting with these bytes is of this kind whatever its
    // name; nullptr for a kind known by its name only.
    bool (*byContent)(const uint8_t* head, size_t n);
};

// Every carrier kind, in the order the dialogs and the help list them.
std::span<const CarrierKindFacts> CarrierKinds();
// The facts of one kind; nullptr for kCarrierNone or an unknown number.
const CarrierKindFacts* FactsOf(int32_t kind);

// Kind from the file's name: ".bmp" is a bitmap, ".wav" a wave, ".png" a PNG
// picture, ".jpg" or ".jpeg" a JPEG photograph, in any letter case; anything
// else is kCarrierNone.
int32_t CarrierKindOfName(const std::string& path);

// Kind of the file at `path`: a file whose first bytes pass a kind's content
// test (the PNG signature, a JPEG's start of image) is of that kind whatever its name (hiding in it as
// a bitmap or a sound would ruin it); any other file is of the kind its name
// says.
int32_t CarrierKindOf(const std::string& path);

// The extensions of every kind, in table order (".bmp", ...), aliases left out.
std::vector<std::string_view> CarrierExtensions();

// The open dialog's filter for carriers, in the "Label|*.ext;*.ext|..." form:
// every kind together first, then each kind alone.
std::string CarrierOpenFilter();
// The output dialog's filter after a carrier of `kind`; empty for none.
std::string CarrierSaveFilter(int32_t kind);

}  // namespace tovi
