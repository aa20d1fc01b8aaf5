// Hostile PNG carriers in the desktop program's preview: text chunks that
// inflate to far more than the file holds cost the preview no memory.
#include <gtest/gtest.h>
#include <png.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <memory>
#include <string>

#include "Harness.h"
#include "engine/ClsStegano.h"
#include "gui/widgets/PreviewPanel.h"
#include "gui/widgets/Seams.h"
#include "gui/wizard/CarrierPanel.h"
#include "support/Carriers.h"

using namespace rel;
using namespace tovi;
using namespace tovi::testing;

namespace {

// The hide wizard's panel, in a child process of its own, loading `path`:
// 0 when it was shown with the picture's size, 1 when refused, 2 when shown
// at another size.
ChildRun PreviewInChild(const std::string& path, int width, int height) {
    return RunChild(60, [&] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        int argc = 1;
        char name[] = "preview";
        char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        ScriptedSeams seams;   // answers any box, so a refusal cannot wait for a click
        ClsStegano engine;
        const std::unique_ptr<PreviewPanel> panel(
            MakeCarrierPanel(PreviewPanel::Role::Hide, [&engine] { return &engine; }, nullptr));
        if (!panel->LoadCarrier(QString::fromStdString(path))) return 1;
        const QLabel* image = panel->findChild<QLabel*>(QStringLiteral("TheImage"));
        return image && image->pixmap().size() == QSize(width, height) ? 0 : 2;
    });
}

}  // namespace

// 20 zTXt chunks that each inflate to 7.9 MB, each just under what the
// picture reader takes for one chunk: a 150 KB file. The picture is still
// shown, and the preview's peak stays far below the 160 MB of text.
TEST(PngBomb, PreviewDoesNotInflateTextChunks) {
    const std::string dir = Scratch("previewbomb");
    const Bytes z = CompressedTextChunk(false, 7900000), i = CompressedTextChunk(true, 7900000);
    Bytes before;
    for (int k = 0; k < 10; ++k) before += z + i;
    const std::string bomb =
        NewFile(dir + "/bomb.png", WithPngChunks(Png(64, 48, PNG_COLOR_TYPE_RGB, 8, 93), before, ""));
    const std::string plain = NewFile(dir + "/plain.png", Png(64, 48, PNG_COLOR_TYPE_RGB, 8, 93));
    const ChildRun base = PreviewInChild(plain, 64, 48);
    ASSERT_EQ(base.status, 0);
    const ChildRun r = PreviewInChild(bomb, 64, 48);
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(r.peakKb, base.peakKb + 48 * 1024) << "peak memory in kB; " << base.peakKb << " kB for the plain picture";
}
