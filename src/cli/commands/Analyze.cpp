// analyze: how detectable hidden data in each carrier is.
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/Analyze.h"
#include "cli/Terminal.h"
#include "cli/commands/Commands.h"
#include "cli/commands/Common.h"
#include "core/Module.h"
#include "engine/ClsStegano.h"
#include "engine/carrier/CarrierKind.h"

namespace tovi::cli {
namespace {

inline constexpr int kExitDetectable = 3;

// Whether the carrier holds a block that this program reads without any
// password: then nothing needs estimating. Quiet: no block is the usual case.
bool HasVisibleBlock(const std::string& path, int32_t kind) {
    ClsStegano e;
    e.SomeError = [](const std::string&) {};
    e.StatusChanged = [](int32_t, const std::string&) {};
    e.CarrierKind(kind);
    e.ImageFile(path);
    std::vector<ClsStegano::HiddenEntry> entries;
    return e.ListHidden(entries);
}

// A JSON string: quotes, backslashes and control characters escaped; bytes
// that are not UTF-8 become U+FFFD, so that the line stays valid JSON.
std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const uint8_t c = uint8_t(s[i]);
        if (c < 0x80) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += char(c);
            } else if (c < 0x20 || c == 0x7F) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += char(c);
            }
            ++i;
            continue;
        }
        const size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        bool good = len != 0 && i + len <= s.size();
        for (size_t k = 1; good && k < len; ++k) good = (uint8_t(s[i + k]) & 0xC0) == 0x80;
        if (good && len == 3) {
            const uint8_t d = uint8_t(s[i + 1]);
            good = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);   // overlong, surrogate
        }
        if (good && len == 4) {
            const uint8_t d = uint8_t(s[i + 1]);
            good = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
        }
        if (good) {
            out.append(s, i, len);
            i += len;
        } else {
            out += "\\ufffd";
            ++i;
        }
    }
    return out + "\"";
}

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", v);
    return text;
}

int Run(const Invocation& inv) {
    const bool json = inv.Has("json");
    bool failed = false, detectable = false;
    for (const std::string& path : inv.args) {
        const int32_t kind = CarrierKindOf(path);
        if (kind == kCarrierNone || !FileExists(path)) {
            const std::string shown = "'" + ShownName(path) + "'";
            terminal::Complain(kind == kCarrierNone ? "cannot analyse " + shown + ": not a BMP, PNG, JPEG or WAV file"
                                                    : "cannot read carrier " + shown);
            failed = true;
            continue;
        }
        const analysis::Analysis a = analysis::AnalyzeFile(path);
        const bool visible = HasVisibleBlock(path, kind);
        if (!a.ok && !visible) {
            terminal::Complain("cannot analyse '" + ShownName(path) + "': " + a.error);
            failed = true;
            continue;
        }
        const analysis::Judgement j = analysis::Judge(a);
        std::string verdict = "clean-looking";
        if (visible)
            verdict = "visible-block";
        else if (j.verdict == analysis::Verdict::LsbReplacementLikely)
            verdict = "lsb-replacement-likely";
        if (verdict != "clean-looking") detectable = true;
        const analysis::Estimates& e = a.estimates;
        if (json) {
            std::string line = "{\"file\":" + JsonString(path) + ",\"verdict\":\"" + verdict + "\"";
            if (verdict == "lsb-replacement-likely") line += ",\"share\":" + Number(j.share);
            if (a.ok && a.coefficients)
                line += ",\"estimates\":{\"chi\":" + Number(e.chi) + ",\"calibration\":" +
                        (a.notGiven.empty() ? Number(e.calibration) : "null") + ",\"spa\":null,\"rs\":null,\"ws\":null}}";
            else if (a.ok)
                line += ",\"estimates\":{\"chi\":" + Number(e.chi) + ",\"spa\":" + Number(e.spa) +
                        ",\"rs\":" + Number(e.rs) + ",\"ws\":" + Number(e.ws) + "}}";
            else
                line += ",\"estimates\":null}";
            std::printf("%s\n", line.c_str());
        } else {
            if (verdict == "lsb-replacement-likely") verdict += " share=" + Number(j.share);
            std::string figures = "(" + a.error + ")";
            if (a.ok && a.coefficients)
                figures = "chi=" + Number(e.chi) +
                          (a.notGiven.empty() ? " calibration=" + Number(e.calibration) + " (" : " (" + a.notGiven + "; ") +
                          "spa, rs and ws look at pixels and are not given for JPEG coefficients)";
            else if (a.ok)
                figures = "chi=" + Number(e.chi) + " spa=" + Number(e.spa) + " rs=" + Number(e.rs) + " ws=" + Number(e.ws);
            // A name can hold a tab, a line end or a terminal's escape: shown escaped.
            std::printf("%s\t%s\t%s\n", ShownName(path).c_str(), verdict.c_str(), figures.c_str());
        }
    }
    std::fflush(stdout);
    if (failed) return kExitFailure;
    return detectable ? kExitDetectable : kExitOk;
}

}  // namespace

const Command& AnalyzeCommand() {
    static const Command command{
        .name = "analyze",
        .summary = "[--json] CARRIER...",
        .usage = {"[--json] CARRIER..."},
        .description = "Estimate how detectable hidden data in each carrier is. Four detectors of\n"
                       "low-bit replacement each estimate the share of samples that carry hidden bits\n"
                       "(0 for a clean carrier): chi-square over the samples in file order (chi),\n"
                       "sample pair analysis (spa), RS analysis (rs) and weighted stego (ws). One line a\n"
                       "file: its name, the verdict and the four estimates, separated by tabs. The\n"
                       "verdict is clean-looking, lsb-replacement-likely with the estimated share, or\n"
                       "visible-block when the carrier holds a block this program reads without a\n"
                       "password. A JPEG is judged by its coefficients: chi-square over the usable ones\n"
                       "and a calibration estimate (calibration) from a copy cropped by 4 pixels; spa, rs\n"
                       "and ws are not given for it. Exit status 0 when every carrier looks clean, 3 when\n"
                       "one does not, 1 when one could not be analysed.",
        .options = {{.name = "json", .help = "one JSON object a line: file, verdict, estimates"}, QuietOption(false)},
        .arguments = "CARRIER",
        .minArgs = 1,
        .maxArgs = size_t(-1),
        .run = Run,
    };
    return command;
}

}  // namespace tovi::cli
