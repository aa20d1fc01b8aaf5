#pragma once
// The visible block as a layout: the attached files, enciphered or not, in
// one block (signature, header, records) that the block writer places in the
// carrier's data area. It is the engine's layout unless a keyed one is chosen.
#include <string>

#include "cipher/clsEncryp.h"
#include "engine/BlockWriter.h"
#include "engine/Layout.h"

namespace tovi {

// What the block says of its files, as the engine holds it.
struct BlockSettings {
    const std::string& signature;   // Windows-1252 bytes
    const bool& encrypMe;
    const bool& areLock;
};

class VisibleBlock final : public Layout {
public:
    // `writer` works on the context's files and enciphers with `cipher`.
    VisibleBlock(const LayoutContext& context, BlockWriter& writer, clsEncryp& cipher, BlockSettings settings)
        : c_(context), files_(context.files), writer_(writer), cipher_(cipher), s_(settings) {}

    Outcome Charge(int64_t length, const std::string& title) const override;
    Outcome Fits(int64_t length) const override;
    int32_t Taken() const override { return files_.BytesAdded(); }
    // Its length and its record.
    int64_t Takes(int64_t length, const std::string& title) const override;
    int32_t Room() const override { return files_.Capacity(); }
    // The cipher enciphers with the password it was given with it.
    Outcome Prepare(const std::string& password) override;
    Outcome Join() override;
    Outcome Write(const std::string& dest, bool replace) override;

private:
    LayoutContext c_;
    AttachedFiles& files_;
    BlockWriter& writer_;
    clsEncryp& cipher_;
    BlockSettings s_;
};

}  // namespace tovi
