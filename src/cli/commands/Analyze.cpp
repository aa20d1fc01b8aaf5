// analyze: how detectable hidden data in each carrier is.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "analysis/Analyze.h"
#include "analysis/FeatureCheck.h"
#include "analysis/LsbPlane.h"
#include "analysis/Tree.h"
#include "cli/Terminal.h"
#include "cli/commands/Commands.h"
#include "cli/commands/Common.h"
#include "core/Module.h"
#include "engine/ClsStegano.h"
#include "engine/carrier/CarrierKind.h"

namespace tovi::cli {
namespace {

// Returned by Run when at least one verdict is not clean-looking and nothing failed; a failure
// outranks it.
inline constexpr int kExitDetectable = 3;

// Whether the carrier holds a block that this program reads without any
// password: then nothing needs estimating. Quiet: no block is the usual case.
bool HasVisibleBlock(const std::string& path, int32_t kind) {
    // A throwaway engine with both callbacks emptied, so that neither its errors nor its progress
    // reach the terminal. No password is set on it, so whatever ListHidden finds was readable
    // without one. The entries themselves are dropped, as only the yes or no counts.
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
    // The loop header moves nothing: each branch has to advance i itself, by 1 for an ASCII or
    // refused byte and by len for an accepted sequence.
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
        // The length is tested before any following byte is read, so a sequence cut off by the end
        // of the string is refused without reading past it.
        bool good = len != 0 && i + len <= s.size();
        // Each following byte must have 10 as its top two bits, that is, lie in 0x80 to 0xBF.
        for (size_t k = 1; good && k < len; ++k) good = (uint8_t(s[i + k]) & 0xC0) == 0x80;
        if (good && len == 3) {
            const uint8_t d = uint8_t(s[i + 1]);
            // E0 followed by less than A0 would spell a code point under U+0800, which has a
            // shorter form; ED followed by A0 or more would land in U+D800 to U+DFFF.
            good = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);   // overlong, surrogate
        }
        if (good && len == 4) {
            const uint8_t d = uint8_t(s[i + 1]);
            // The same for four bytes: F0 followed by less than 90 stays under U+10000, and F4
            // followed by 90 or more goes past U+10FFFF.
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
    // The limit is half of the last printed digit: -0.00003 would round to a zero with a minus
    // sign, while -0.00006 still prints as -0.0001.
    if (std::fabs(v) < 0.00005) v = 0;   // never "-0.0000"
    std::snprintf(text, sizeof text, "%.4f", v);
    return text;
}

// A figure, or null (JSON) / nothing (text) when it is not given.
std::string JsonFigure(bool given, double v) { return given ? Number(v) : "null"; }
// The leading space lets the caller string several figures together without separators of its own.
std::string TextFigure(const char* name, bool given, double v) {
    return std::string(" ") + name + "=" + (given ? Number(v) : "not-given");
}

// What a walk over folders came to, for the closing summary.
struct Tally {
    // carriers counts every path handed to the analysis, also arguments later refused. failed
    // grows in two places: for what a folder walk could not read and for each path the report loop
    // gives up on. The other three are filled by folder walks alone.
    uint64_t carriers = 0, failed = 0, others = 0, links = 0, special = 0;
    // Sorted by verdict, so the summary lists them in the same order whatever order the files came
    // in; a verdict that never occurred has no entry.
    std::map<std::string, uint64_t> verdicts;
};

// Only files that got a verdict count as analysed. With clean-looking 5 and pm1-likely 2 in the
// map, analysed is 7 and flagged is 2.
void PrintSummary(const Tally& t, bool json) {
    uint64_t flagged = 0, analysed = 0;
    for (const auto& [verdict, n] : t.verdicts) {
        analysed += n;
        if (verdict != "clean-looking") flagged += n;
    }
    // failed is not added: a path that the report loop gave up on is already among the carriers.
    const uint64_t files = t.carriers + t.others + t.links + t.special;
    if (json) {
        std::string line = "{\"summary\":{\"files\":" + std::to_string(files) + ",\"carriers\":" +
                           std::to_string(t.carriers) + ",\"analysed\":" + std::to_string(analysed) +
                           ",\"flagged\":" + std::to_string(flagged) + ",\"verdicts\":{";
        // Puts the comma before each entry but the first, so an empty map gives a valid empty
        // object.
        bool first = true;
        for (const auto& [verdict, n] : t.verdicts) {
            line += (first ? "\"" : ",\"") + verdict + "\":" + std::to_string(n);
            first = false;
        }
        line += "},\"unreadable\":" + std::to_string(t.failed) + ",\"skipped\":{\"not-carriers\":" +
                std::to_string(t.others) + ",\"links\":" + std::to_string(t.links) +
                ",\"fifos-devices-sockets\":" + std::to_string(t.special) + "}}}";
        std::printf("%s\n", line.c_str());
        return;
    }
    std::string verdicts;
    for (const auto& [verdict, n] : t.verdicts) verdicts += (verdicts.empty() ? "" : ", ") + verdict + " " + std::to_string(n);
    // The casts make each argument match %llu, since uint64_t may be unsigned long on a 64-bit
    // platform.
    std::printf("summary: %llu files, %llu carriers, %llu analysed, %llu flagged (%s), %llu could not be analysed; "
                "skipped %llu not carriers, %llu links, %llu FIFOs, devices or sockets\n",
                (unsigned long long)files, (unsigned long long)t.carriers, (unsigned long long)analysed,
                (unsigned long long)flagged, verdicts.empty() ? "none" : verdicts.c_str(), (unsigned long long)t.failed,
                (unsigned long long)t.others, (unsigned long long)t.links, (unsigned long long)t.special);
}

// The drawing mode of the command: it takes exactly one carrier, although the command line as a
// whole admits any number, and writes a picture instead of verdicts.
int WritePlane(const Invocation& inv, const std::string& out) {
    if (inv.args.size() != 1) {
        terminal::Complain("--lsb-plane draws one carrier");
        return kExitFailure;
    }
    const analysis::PlaneOutcome r = analysis::WriteLsbPlane(inv.args[0], out);
    if (!r.ok) {
        terminal::Complain("cannot draw the low bits of '" + inv.args[0] + "': " + r.error);
        return kExitFailure;
    }
    // A cut picture is still a success: the note goes to standard error and the status stays
    // kExitOk.
    if (r.cut) terminal::Say("only the first " + std::to_string(r.height) + " rows are drawn");
    return kExitOk;
}

// Works in three steps: gather the paths, analyse them on worker threads into one slot each, then
// judge and print them in a single thread in the order they were gathered. Standard output is
// written only in the last step, so lines of different files never mix.
int Run(const Invocation& inv) {
    const bool json = inv.Has("json");
    // Drawing returns before any path is gathered, so --json and -r have no effect on it.
    if (const std::optional<std::string> out = inv.Value("lsb-plane")) return WritePlane(inv, *out);
    const bool recursive = inv.Has("recursive");
    // The files to analyse: the arguments, and with -r the carriers of each
    // folder among them.
    std::vector<std::string> paths;
    Tally tally;
    for (const std::string& arg : inv.args) {
        struct stat st {};
        // Without -r the test stops at once and every argument is taken as a file. lstat does not
        // follow links, so a link to a folder is not walked. An argument that cannot be examined
        // is kept as well, and the report loop then complains about it in its turn.
        if (!recursive || ::lstat(arg.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            paths.push_back(arg);
            continue;
        }
        const analysis::TreeListing l = analysis::ListTree(arg);
        for (const analysis::TreeFile& f : l.carriers) paths.push_back(f.path);
        tally.others += l.others, tally.links += l.links, tally.special += l.special;
        // Named at once, before the analysis starts, and counted as failed, which makes the exit
        // status kExitFailure even when every carrier found is analysed.
        for (const std::string& why : l.unreadable) terminal::Complain("cannot read '" + why + "'");
        tally.failed += l.unreadable.size();
    }
    tally.carriers = paths.size();
    // Each file analysed on its own core; the lines come out in order after.
    std::vector<analysis::Analysis> results(paths.size());
    // results already has its full size here, so each worker writes only to the slot of its own
    // index and the vector never moves underneath them.
    size_t finished = 0;
    analysis::RunOnWorkers(
        paths.size(), 0,
        [&](size_t i) {
            // A path that fails this test leaves its slot as default-built. The report loop
            // repeats the test and turns the path away before it looks at the slot, so the two
            // conditions must stay alike.
            if (CarrierKindOf(paths[i]) != kCarrierNone && FileExists(paths[i])) results[i] = analysis::AnalyzeFile(paths[i]);
        },
        [&](size_t) {
            ++finished;
            // Whole percent, rounded down: 2 of 3 files show as 66.
            terminal::ShowProgress(int32_t(finished * 100 / paths.size()),
                                   std::to_string(finished) + " of " + std::to_string(paths.size()) + " files");
        });
    terminal::ClearProgress();
    // Starts out true when a folder walk already met something unreadable.
    bool failed = tally.failed != 0, detectable = false;
    for (const std::string& path : paths) {
        const int32_t kind = CarrierKindOf(path);
        if (kind == kCarrierNone || !FileExists(path)) {
            const std::string shown = "'" + ShownName(path) + "'";
            terminal::Complain(kind == kCarrierNone ? "cannot analyse " + shown + ": not a BMP, PNG, JPEG or WAV file"
                                                    : "cannot read carrier " + shown);
            failed = true;
            ++tally.failed;
            continue;
        }
        // The index is worked out from the address of path, which holds only while path is a
        // reference into paths and the vector is left unchanged; a loop over copies would break
        // it.
        const analysis::Analysis& a = results[size_t(&path - paths.data())];
        // Asked for every file, also when the analysis went well, because a visible block
        // overrides whatever the estimators say.
        const bool visible = HasVisibleBlock(path, kind);
        // A failed analysis is forgiven when a visible block was found: the file then gets a
        // verdict without estimates.
        if (!a.ok && !visible) {
            terminal::Complain("cannot analyse '" + ShownName(path) + "': " + a.error);
            failed = true;
            ++tally.failed;
            continue;
        }
        const analysis::Judgement j = analysis::Judge(a);
        // The first match below wins: visible block, then low-bit replacement, then the feature
        // check. A carrier with a visible block and a high estimate is therefore reported as
        // visible-block, without a share.
        std::string verdict = "clean-looking";
        if (visible)
            verdict = "visible-block";
        else if (j.verdict == analysis::Verdict::LsbReplacementLikely)
            verdict = "lsb-replacement-likely";
        else if (a.features && a.features->verdict == analysis::kPm1Likely)
            verdict = analysis::kPm1Likely;
        if (verdict != "clean-looking") detectable = true;
        // Must come before the text branch appends the share to verdict; otherwise each different
        // share would become an entry of its own in the summary.
        ++tally.verdicts[verdict];
        const analysis::Estimates& e = a.estimates;
        if (json) {
            // The path goes in through JsonString, not ShownName, so that a reader of the JSON
            // gets the name itself back when it is valid UTF-8.
            std::string line = "{\"file\":" + JsonString(path) + ",\"verdict\":\"" + verdict + "\"";
            if (verdict == "lsb-replacement-likely") line += ",\"share\":" + Number(j.share);
            // The keys depend on the kind of carrier: coefficients bring calibration and shape and
            // keep spa, rs and ws as null, while samples have no calibration or shape key. A
            // failed analysis has null for the whole object.
            if (a.ok && a.coefficients)
                line += ",\"estimates\":{\"chi\":" + Number(e.chi) + ",\"calibration\":" +
                        JsonFigure(e.calibrationGiven, e.calibration) + ",\"shape\":" + JsonFigure(e.shapeGiven, e.shape) +
                        ",\"spa\":null,\"rs\":null,\"ws\":null}";
            else if (a.ok)
                line += ",\"estimates\":{\"chi\":" + Number(e.chi) + ",\"spa\":" + JsonFigure(e.spaGiven, e.spa) +
                        ",\"rs\":" + JsonFigure(e.rsGiven, e.rs) + ",\"ws\":" + JsonFigure(e.wsGiven, e.ws) + "}";
            else
                line += ",\"estimates\":null";
            if (a.ok && !a.notGiven.empty()) line += ",\"not_given\":" + JsonString(a.notGiven);
            // Present only when the analysis stopped short of the whole carrier.
            if (a.ok && a.samples < a.of)
                line += ",\"looked_at\":{\"samples\":" + std::to_string(a.samples) + ",\"of\":" + std::to_string(a.of) + "}";
            // Three cases: a score with its verdict, a null score with the reason, or no features
            // key at all when the analysis failed and there was no visible score.
            if (a.features)
                line += ",\"features\":{\"score\":" + Number(a.features->score) + ",\"verdict\":" +
                        JsonString(a.features->verdict) + "}";
            else if (a.ok)
                line += ",\"features\":{\"score\":null,\"verdict\":\"not-given\",\"why\":" +
                        JsonString(a.featuresNotGiven) + "}";
            line += "}";
            std::printf("%s\n", line.c_str());
        } else {
            // Only the text form carries the share inside the verdict field; JSON has a field of
            // its own for it.
            if (verdict == "lsb-replacement-likely") verdict += " share=" + Number(j.share);
            // Stays as it is only for a visible block whose analysis failed; each branch for a
            // good analysis replaces it.
            std::string figures = "(" + a.error + ")";
            // For coefficients a reason in notGiven takes the place of both the calibration and
            // the shape figure.
            if (a.ok && a.coefficients)
                figures = "chi=" + Number(e.chi) +
                          (a.notGiven.empty() ? " calibration=" + Number(e.calibration) + " shape=" + Number(e.shape) + " ("
                                              : " (" + a.notGiven + "; ") +
                          "spa, rs and ws look at pixels and are not given for JPEG coefficients)";
            else if (a.ok)
                figures = "chi=" + Number(e.chi) + TextFigure("spa", e.spaGiven, e.spa) + TextFigure("rs", e.rsGiven, e.rs) +
                          TextFigure("ws", e.wsGiven, e.ws) + (a.notGiven.empty() ? "" : " (" + a.notGiven + ")");
            if (a.features)
                figures += " features=" + Number(a.features->score) + " " + a.features->verdict;
            else if (a.ok)
                figures += " features=not-given (" + a.featuresNotGiven + ")";
            if (a.ok && a.samples < a.of)
                figures += " (the first " + std::to_string(a.samples) + " of " + std::to_string(a.of) + " samples)";
            // A name can hold a tab, a line end or a terminal's escape: shown escaped.
            std::printf("%s\t%s\t%s\n", ShownName(path).c_str(), verdict.c_str(), figures.c_str());
        }
    }
    if (recursive) PrintSummary(tally, json);
    std::fflush(stdout);
    // Failure is tested first: a run with one unreadable file and one flagged carrier ends with
    // kExitFailure, not 3.
    if (failed) return kExitFailure;
    return detectable ? kExitDetectable : kExitOk;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference may be held.
const Command& AnalyzeCommand() {
    static const Command command{
        .name = "analyze",
        .summary = "[--json] [-r] CARRIER|DIR...",
        .usage = {"[--json] [-r] CARRIER|DIR...", "--lsb-plane OUT.png CARRIER"},
        .description = "Estimate how detectable hidden data in each carrier is. Four detectors of\n"
                       "low-bit replacement each estimate the share of samples that carry hidden bits\n"
                       "(0 for a clean carrier): chi-square over the samples in file order (chi),\n"
                       "sample pair analysis (spa), RS analysis (rs) and weighted stego (ws). One line a\n"
                       "file: its name, the verdict and the four estimates, separated by tabs. The\n"
                       "verdict is clean-looking, lsb-replacement-likely with the estimated share,\n"
                       "pm1-likely when the feature check says so, or visible-block when the carrier\n"
                       "holds a block this program reads without a password. The feature check (features)\n"
                       "scores SPAM features of up to 16 tiles of 256 x 256 pixels of a picture with a\n"
                       "detector trained on photographs, and sees +-1 changes the four estimators cannot;\n"
                       "its score is the tiles' mean, above 0 meaning pm1-likely (about 2 % of clean\n"
                       "photograph tiles score above 0). It is not given for sounds, JPEG and pictures\n"
                       "under 256 x 256 pixels. A JPEG is judged by its coefficients: chi-square over the usable ones\n"
                       "and a calibration estimate (calibration) from a copy cropped by 4 pixels; spa, rs\n"
                       "and ws are not given for it; a shape estimate (shape) from the fall-off of its\n"
                       "coefficients' magnitudes joins the calibration. Every estimate is a share between 0 and 1, or\n"
                       "not-given when its detector cannot apply to the carrier (too few samples,\n"
                       "digital silence, a signal too loud for it). With -r each folder is walked:\n"
                       "carriers are found by their content, other files, links, FIFOs and devices are\n"
                       "skipped and counted, and a summary line closes the output. Exit status 0 when\n"
                       "every carrier looks clean, 3 when one does not, 1 when one could not be analysed.",
        .options = {{.name = "json", .help = "one JSON object a line: file, verdict, estimates, features"},
                    {.name = "recursive", .letter = 'r', .help = "walk folders, analysing every carrier in them"},
                    {.name = "lsb-plane", .value = "OUT.png", .help = "draw the carrier's low bits as a black and white picture"},
                    QuietOption(true)},
        .arguments = "CARRIER",
        .minArgs = 1,
        .maxArgs = size_t(-1),
        .run = Run,
    };
    return command;
}

}  // namespace tovi::cli
