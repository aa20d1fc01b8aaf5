#include "engine/VisibleBlock.h"

#include "engine/HiddenBlock.h"

namespace tovi {

Outcome VisibleBlock::Charge(int64_t length, const std::string& /*title*/) const {
    return files_.Takes(length) ? Outcome{} : Outcome::NoRoom(AttachedFiles::kTooLong);
}

// The very checks AddFile and the join make; the carrier's own first, so
// that one too small for any file says so.
Outcome VisibleBlock::Fits(int64_t length) const {
    Outcome o = writer_.FitsCarrier(int64_t(files_.BytesAdded()) + length + kRecordBytes,
                                    int64_t(files_.FilesAdded()) + 1);
    if (o) o = Charge(length, std::string());
    return o;
}

int64_t VisibleBlock::Takes(int64_t length, const std::string& /*title*/) const { return length + kRecordBytes; }

Outcome VisibleBlock::Prepare(const std::string& /*password*/) {
    if (s_.signature.size() != kSignatureBytes) return Outcome::Failed("The cipher service could not build the signature");
    // All files of one hide share one salt and one key, wiped afterwards.
    struct KeysForgotten {
        clsEncryp& c;
        ~KeysForgotten() { c.ForgetKeys(); }
    } forget{cipher_};
    Outcome o;
    if (s_.encrypMe)
        o = writer_.EncryptFiles();
    else
        files_.RestoreOriginals();  // an earlier enciphered join must not leave copies in the records
    if (o) o = writer_.ReadImage(c_.image, c_.kind);
    if (o) {
        if (c_.status) c_.status(0, "Preparing data to be write...");
        o = writer_.BuildHiddenData(s_.signature, s_.encrypMe, s_.areLock);
    }
    return o;
}

Outcome VisibleBlock::Join() {
    writer_.Join();
    return {};
}

Outcome VisibleBlock::Write(const std::string& dest, bool replace) { return writer_.WriteOutputImage(dest, replace); }

}  // namespace tovi
