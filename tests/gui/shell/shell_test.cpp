#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "core/Module.h"
#include "support/Find.h"
#include "gui/widgets/LinkLabel.h"
#include "gui/widgets/Seams.h"
#include "gui/widgets/Twips.h"
#include "gui/shell/frmAbout.h"
#include "gui/widgets/frmLoad.h"
#include "gui/shell/frmMain.h"
#include "gui/extract/frmRead.h"
#include "gui/hide/frmAdd.h"
#include "gui/widgets/Windows.h"

using namespace tovi;
using tovi::testing::Find;

static bool WriteBytesTo(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("BM") == 2;
}

class ShellTest : public QObject {
    Q_OBJECT
    int made_[2] = {0, 0};

    // Closing a window with WA_DeleteOnClose defers its deletion.
    static void Settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

private slots:
    void initTestCase() {
        QCOMPARE(LogicalDpiX(), 96.0);   // sizes below are the twips at 15 per pixel
        for (auto which : {frmMain::Wizard::Add, frmMain::Wizard::Read})
            frmMain::SetWizardFactory(which, [this, which] {
                ++made_[int(which)];
                auto* w = new QWidget(nullptr, Qt::Dialog);
                w->setObjectName(which == frmMain::Wizard::Add ? "frmAdd" : "frmRead");
                w->resize(468, 305);   // the hide wizard's size
                return w;
            });
    }

    void mainWindowLoad() {
        frmMain m;
        QCOMPARE(m.windowTitle(), QString("Tovi Steganography 2.6.1"));
        QCOMPARE(m.size(), QSize(371, 220));           // 5565 x 3300 twips
        QCOMPARE(m.minimumSize(), m.maximumSize());    // fixed size
        QVERIFY(!(m.windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(m.windowFlags() & Qt::WindowMaximizeButtonHint));
        auto link = [&m](const char* name) { return Find<LinkLabel>(&m, name); };
        QCOMPARE(link("lbAdd")->text(), QString("Add Files"));
        QCOMPARE(link("lbExtract")->text(), QString("Extract Files"));
        QCOMPARE(link("lbExit")->text(), QString("Exit"));
        QCOMPARE(link("lbAbout")->text(), QString("About"));
        QCOMPARE(link("lbAdd")->geometry(), QRect(8, 20, 115, 13));   // in its frame: 120, 300; 1725 x 195
        QCOMPARE(link("lbAbout")->geometry(), QRect(296, 192, 65, 17));
    }

    // Label: main window disabled until the wizard closes. Picture: stays enabled.
    void enablingRules_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("wizard");
        QTest::addColumn<bool>("disables");
        QTest::newRow("lbAdd") << "lbAdd" << 0 << true;
        QTest::newRow("lbExtract") << "lbExtract" << 1 << true;
        QTest::newRow("ImgAdd") << "ImgAdd" << 0 << false;
        QTest::newRow("imgExtract") << "imgExtract" << 1 << false;
    }
    void enablingRules() {
        QFETCH(QString, control);
        QFETCH(int, wizard);
        QFETCH(bool, disables);
        frmMain m;
        m.show();
        auto* link = m.findChild<LinkLabel*>(control);
        QVERIFY(link);
        const int before = made_[wizard];
        QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(made_[wizard], before + 1);
        QCOMPARE(m.isEnabled(), !disables);
        const QList<QWidget*> tops = QApplication::topLevelWidgets();
        auto it = std::find_if(tops.begin(), tops.end(), [&](QWidget* t) {
            return t->isVisible() && t->objectName() == (wizard ? "frmRead" : "frmAdd");
        });
        QVERIFY(it != tops.end());
        QWidget* w = *it;
        QVERIFY(w->isEnabled());
        // Through the label it is owned by the (disabled) main window; through
        // the picture it is a window of its own that is not minimised with it.
        if (disables) {
            QCOMPARE(w->windowHandle()->transientParent(), m.windowHandle());
        } else {
            QCOMPARE(w->windowHandle()->transientParent(), nullptr);
            QCOMPARE(w->windowType(), Qt::Window);
        }
        if (disables) QVERIFY(!m.close());   // a disabled main window ignores its close box
        // A disabled link ignores clicks; an enabled one shows the open wizard again.
        QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(made_[wizard], before + 1);
        if (!disables) {   // the label beside the picture brings back the same wizard, minimised or not
            w->showMinimized();
            QVERIFY(w->windowState() & Qt::WindowMinimized);
            QTest::mouseClick(m.findChild<LinkLabel*>(wizard ? "lbExtract" : "lbAdd"), Qt::LeftButton);
            QCOMPARE(made_[wizard], before + 1);
            QVERIFY(!(w->windowState() & Qt::WindowMinimized));
            QVERIFY(w->isVisible());
            // The main window stays usable: greyed under a wizard out of sight, it would strand the user.
            QVERIFY(m.isEnabled());
        }
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t != &m && t->isVisible()) t->close();
        Settle();
        QVERIFY(m.isEnabled());
    }

    // A wizard opened through a picture leaves the main window usable: it
    // opens beside it, not over it, wherever the main window stands.
    void pictureWizardOpensBesideTheMainWindow_data() {
        QTest::addColumn<QPoint>("at");   // the main window's place, from the screen's top left
        QTest::newRow("top left") << QPoint(0, 0);
        QTest::newRow("bottom right") << QPoint(-1, -1);
    }
    void pictureWizardOpensBesideTheMainWindow() {
        QFETCH(QPoint, at);
        frmMain m;
        const QRect avail = m.screen()->availableGeometry();
        m.move(at.x() < 0 ? avail.right() + 1 - m.width() : avail.left() + at.x(),
               at.y() < 0 ? avail.bottom() + 1 - m.height() : avail.top() + at.y());
        m.show();
        QTest::mouseClick(Find<LinkLabel>(&m, "ImgAdd"), Qt::LeftButton);
        QWidget* w = nullptr;
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t->isVisible() && t->objectName() == "frmAdd") w = t;
        QVERIFY(w);
        QVERIFY(avail.contains(w->geometry()));
        // The main window's links (its right half) stay uncovered.
        const QRect links(m.geometry().center().x(), m.geometry().top(), m.width() / 2, m.height());
        QVERIFY2(!w->geometry().intersects(links), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                   .arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height())));
        w->close();
        Settle();
    }

    // Exit closes the main window only; a wizard opened through a picture stays.
    void exitLeavesWizardOpen() {
        frmMain m;
        m.show();
        QTest::mouseClick(Find<LinkLabel>(&m, "ImgAdd"), Qt::LeftButton);
        QTest::mouseClick(Find<LinkLabel>(&m, "lbExit"), Qt::LeftButton);
        QVERIFY(!m.isVisible());
        int open = 0;
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t->isVisible() && t->objectName() == "frmAdd") {
                ++open;
                t->close();
            }
        QCOMPARE(open, 1);
        Settle();
    }

    void linkLabelKeysAndDisabling() {
        LinkLabel l("Next");
        QSignalSpy spy(&l, &LinkLabel::clicked);
        QCOMPARE(l.focusPolicy(), Qt::StrongFocus);
        QCOMPARE(l.cursor().shape(), Qt::PointingHandCursor);
        QTest::keyClick(&l, Qt::Key_Space);
        QTest::keyClick(&l, Qt::Key_Return);
        QTest::keyClick(&l, Qt::Key_Enter);
        QTest::keyClick(&l, Qt::Key_A);
        QCOMPARE(spy.count(), 3);
        l.setEnabled(false);
        QTest::keyClick(&l, Qt::Key_Space);
        QTest::mouseClick(&l, Qt::LeftButton);
        QCOMPARE(spy.count(), 3);
        l.setEnabled(true);
        QTest::mouseClick(&l, Qt::LeftButton);
        QCOMPARE(spy.count(), 4);
    }

    void aboutTexts() {
        const QString me = frmAbout::MeText();
        QCOMPARE(me.count("\r\n"), 3);
        for (const char* kind : {"BMP", "PNG", "JPEG", "WAV"}) QVERIFY2(me.contains(kind), kind);
        QVERIFY(!me.endsWith("\r\n"));
        const QString tips = frmAbout::TipsText();
        const QStringList lines = tips.split("\r\n");
        const int before = lines.indexOf("10010101  00001101  11001001  10010110");
        QVERIFY(before > 0);
        QCOMPARE(lines[before - 1], QString());   // empty line after the lead-in
        QCOMPARE(lines[before + 1], QString("00001111  11001011  10011111  00010000"));
        QCOMPARE(lines[before + 2], QString());
        QVERIFY(lines[before + 3].contains("01000111"));
        const int after = lines.indexOf("10010100 00001101 11001000 10010110");
        QCOMPARE(after, before + 5);
        QCOMPARE(lines[after + 1], QString("00001110 11001011 10011111 00010001"));
        QCOMPARE(lines[after + 2], QString());
        QVERIFY(lines[after + 3].contains("half"));
        QCOMPARE(lines[after + 4], QString());
        QVERIFY(lines[after + 5].contains("http"));
        QCOMPARE(lines.last(), QString());   // CR LF after the last part
        QCOMPARE(lines.size(), after + 7);
        // The substitution in the example is real: each byte's low bit is G's bit.
        const QString G = "01000111";
        const QStringList b = (lines[before] + "  " + lines[before + 1]).split(' ', Qt::SkipEmptyParts);
        const QStringList a = (lines[after] + " " + lines[after + 1]).split(' ', Qt::SkipEmptyParts);
        for (int i = 0; i < 8; ++i) QCOMPARE(a[i], b[i].left(7) + G[i]);
    }

    // "About" opens the window modally; "<<Back" closes it; again shows the same texts.
    void aboutWindowModal() {
        frmMain m;
        m.show();
        for (int round = 0; round < 2; ++round) {
            QString title, tips, back;
            QSize size;
            QTimer::singleShot(0, [&] {
                auto* a = qobject_cast<frmAbout*>(QApplication::activeModalWidget());
                QVERIFY(a);
                title = a->windowTitle();
                tips = Find<QLabel>(a, "lbTips")->text();
                back = Find<QPushButton>(a, "cmdClose")->text();
                size = a->size();
                QTest::mouseClick(Find<QPushButton>(a, "cmdClose"), Qt::LeftButton);
            });
            QTest::mouseClick(Find<LinkLabel>(&m, "lbAbout"), Qt::LeftButton);   // returns once the window has closed
            QCOMPARE(title, QString("About"));
            QCOMPARE(back, QString("<<Back"));
            QCOMPARE(tips, frmAbout::TipsText().replace("\r\n", "\n"));
            QCOMPARE(size, QSize(683, 437));   // 10245 x 6555 twips
            QVERIFY(m.isEnabled());
        }
    }

    // The focused link shows its outline from the first showing on: the main
    // window's "Add Files", and step 1's only link in both wizards, also after
    // a Tab that wraps around to it.
    void focusedLinkShowsItsOutline_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("link");
        QTest::newRow("main window") << "frmMain" << "lbAdd";
        QTest::newRow("hide wizard") << "frmAdd" << "cmdTarget";
        QTest::newRow("extract wizard") << "frmRead" << "cmdTarget";
    }
    void focusedLinkShowsItsOutline() {
        QFETCH(QString, window);
        QFETCH(QString, link);
        QPointer<QWidget> w;   // the wizards delete themselves when closed
        if (window == "frmMain") w = new frmMain;
        if (window == "frmAdd") w = new frmAdd;
        if (window == "frmRead") w = new frmRead;
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w));
        auto* l = Find<LinkLabel>(w, link);
        QCOMPARE(QApplication::focusWidget(), l);
        const QImage shown = l->grab().toImage();
        if (window != "frmMain") {   // the one link of step 1: Tab comes back to it
            QTest::keyClick(l, Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), l);
            QCOMPARE(l->grab().toImage(), shown);
        }
        l->clearFocus();
        QVERIFY(l->grab().toImage() != shown);
        w->close();
        Settle();
        delete w.data();
    }

    // The About window and the message boxes: title and close box only, fixed size.
    void dialogsHaveNoMinimiseOrMaximise() {
        auto fixedDialog = [](QWidget* d) {
            const Qt::WindowFlags f = d->windowFlags();
            QVERIFY(f & Qt::CustomizeWindowHint);
            QVERIFY(f & Qt::WindowCloseButtonHint);
            QVERIFY(!(f & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
            QCOMPARE(d->minimumSize(), d->maximumSize());
        };
        frmMain m;
        frmAbout about(&m);
        fixedDialog(&about);
        QCOMPARE(about.windowType(), Qt::Tool);
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            seen = true;
            fixedDialog(box);
            box->accept();
        });
        GuiSeams real;
        real.MessageBox(&m, "Tovi 2.6.1", "Some error: x", MsgIcon::None, MsgButtons::Ok);
        QVERIFY(seen);
    }

    // Qt's own words (dialog buttons, file dialogs) in the user's language.
    void qtSpeaksTheUsersLanguage() {
        QVERIFY(InstallQtTranslations(QLocale(QLocale::German, QLocale::Germany)));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Abbrechen"));
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Save As"), QString("Speichern unter"));
        QVERIFY(InstallQtTranslations(QLocale(QLocale::French, QLocale::France)));   // replaces, not adds
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Annuler"));
        InstallQtTranslations(QLocale::c());
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Cancel"));
    }

    // Each window's file dialogs open where that window's last one was
    // closed, also in a later run (the settings file).
    void fileDialogsRememberTheirFolder() {
        QTemporaryDir config, a, b;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        QWidget add, read;
        add.setObjectName("frmAdd");
        read.setObjectName("frmRead");
        GuiSeams real;
        QString openedIn;
        auto answer = [&](const QString& choose) {
            QTimer::singleShot(0, [&openedIn, choose] {
                auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!dlg) return;
                openedIn = dlg->directory().absolutePath();
                if (choose.isEmpty()) {
                    dlg->reject();
                    return;
                }
                dlg->selectFile(choose);
                static_cast<QDialog*>(dlg)->accept();
            });
        };
        QVERIFY(WriteBytesTo(a.filePath("carrier.bmp")));
        answer(a.filePath("carrier.bmp"));
        QCOMPARE(real.OpenFile(&add, QString(), "Image File|*.bmp", QString()), a.filePath("carrier.bmp"));
        answer(b.filePath("out.bmp"));
        QCOMPARE(real.SaveFile(&read, QString(), "Bmp File|*.bmp", QString()), b.filePath("out.bmp"));
        answer(QString());   // cancelled: remembers nothing new
        real.OpenFile(&add, QString(), "All Files|*.*", QString());
        QCOMPARE(openedIn, QDir(a.path()).absolutePath());
        answer(QString());
        real.SaveFile(&read, QString(), "Bmp File|*.bmp", QString());
        QCOMPARE(openedIn, QDir(b.path()).absolutePath());
        // A first save starts where the carrier came from; a save elsewhere
        // leaves the open dialog where files were found.
        answer(QString());
        real.SaveFile(&add, QString(), "Bmp File|*.bmp", QString());
        QCOMPARE(openedIn, QDir(a.path()).absolutePath());
        QTemporaryDir c;
        answer(c.filePath("joined.bmp"));
        QCOMPARE(real.SaveFile(&add, QString(), "Bmp File|*.bmp", QString()), c.filePath("joined.bmp"));
        answer(QString());
        real.OpenFile(&add, QString(), "All Files|*.*", QString());
        QCOMPARE(openedIn, QDir(a.path()).absolutePath());
        answer(QString());
        real.SaveFile(&add, QString(), "Bmp File|*.bmp", QString());
        QCOMPARE(openedIn, QDir(c.path()).absolutePath());
        // What the next run reads.
        QSettings saved(config.filePath("tovi/tovi.conf"), QSettings::IniFormat);
        QCOMPARE(saved.value("folders/frmAdd/open").toString(), QDir(a.path()).absolutePath());
        QCOMPARE(saved.value("folders/frmAdd/save").toString(), QDir(c.path()).absolutePath());
        QCOMPARE(saved.value("folders/frmRead/save").toString(), QDir(b.path()).absolutePath());
    }

    // No dialog opens where the user never chose to be: a save that failed for
    // a missing folder leaves the last real one, the extract wizard's first
    // carrier is looked for where the hide wizard saved, and "Add File" keeps
    // a folder of its own, apart from the carriers'.
    void fileDialogsStartWhereTheUserWas() {
        QTemporaryDir config, carriers, files, saved;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        const QString users = QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
        QWidget add, read;
        add.setObjectName("frmAdd");
        read.setObjectName("frmRead");
        GuiSeams real;
        QString openedIn;
        auto answer = [&](const QString& choose) {
            openedIn.clear();
            QTimer::singleShot(0, [&openedIn, choose] {
                auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!dlg) return;
                openedIn = dlg->directory().absolutePath();
                if (choose.isEmpty()) {
                    dlg->reject();
                    return;
                }
                dlg->selectFile(choose);
                static_cast<QDialog*>(dlg)->accept();
            });
        };
        // Nothing remembered yet: the user's own folder, not the working one.
        QVERIFY(QDir::currentPath() != users);
        answer(QString());
        real.OpenFile(&read, QString(), "Image File|*.bmp", QString());
        QCOMPARE(openedIn, QDir(users).absolutePath());
        // A save into a folder that is not there is not remembered.
        answer(saved.filePath("out.bmp"));
        QCOMPARE(real.SaveFile(&add, QString(), "Bmp File|*.bmp", QString()), saved.filePath("out.bmp"));
        answer("gone/out.bmp");   // typed into the dialog: a folder that is not there
        const QString missing = real.SaveFile(&add, QString(), "Bmp File|*.bmp", QString());
        QVERIFY(missing.endsWith("/gone/out.bmp"));
        QVERIFY(!QFileInfo(QFileInfo(missing).absolutePath()).exists());
        answer(QString());
        real.SaveFile(&add, QString(), "Bmp File|*.bmp", QString());
        QCOMPARE(openedIn, QDir(saved.path()).absolutePath());
        // The extract wizard without a folder of its own starts where the hide wizard saved.
        answer(QString());
        real.OpenFile(&read, QString(), "Image File|*.bmp", QString());
        QCOMPARE(openedIn, QDir(saved.path()).absolutePath());
        // "Add File" and the carrier dialog each keep their own folder.
        QWidget addFile(&add);
        addFile.setProperty("dialogFolder", "files");
        QVERIFY(WriteBytesTo(carriers.filePath("carrier.bmp")));
        answer(carriers.filePath("carrier.bmp"));
        real.OpenFile(&add, QString(), "Image File|*.bmp", QString());
        answer(QString());
        real.OpenFile(&addFile, QString(), "All Files|*.*", QString());
        QVERIFY(openedIn != QDir(carriers.path()).absolutePath());
        QVERIFY(WriteBytesTo(files.filePath("notes.txt")));
        answer(files.filePath("notes.txt"));
        real.OpenFile(&addFile, QString(), "All Files|*.*", QString());
        answer(QString());
        real.OpenFile(&add, QString(), "Image File|*.bmp", QString());
        QCOMPARE(openedIn, QDir(carriers.path()).absolutePath());
        answer(QString());
        real.OpenFile(&addFile, QString(), "All Files|*.*", QString());
        QCOMPARE(openedIn, QDir(files.path()).absolutePath());
        // A remembered folder removed since: the user's folder again.
        QVERIFY(QDir(saved.path()).removeRecursively());
        answer(QString());
        real.OpenFile(&read, QString(), "Image File|*.bmp", QString());
        QCOMPARE(openedIn, QDir(users).absolutePath());
        // The hide wizard's "Add File" asks for that folder of its own.
        frmAdd wizard;
        answer(QString());
        emit Find<LinkLabel>(&wizard, "cmdAddFile")->clicked();
        QCOMPARE(openedIn, QDir(files.path()).absolutePath());
    }

    // "See final file" is told when the desktop's opener is missing or finds
    // no program; an opener that shows the file (or is still running) is success.
    void openerReportsNoProgram_data() {
        QTest::addColumn<QString>("opener");   // the script's body; empty: no opener at all
        QTest::addColumn<bool>("opened");
        QTest::newRow("no opener") << "" << false;
        QTest::newRow("no program for the type") << "echo 'no method available' >&2; exit 4" << false;
        QTest::newRow("opened") << "exit 0" << true;
    }
    void openerReportsNoProgram() {
        QFETCH(QString, opener);
        QFETCH(bool, opened);
        QTemporaryDir bin;
        if (!opener.isEmpty()) {
            QFile script(bin.filePath("xdg-open"));
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write(("#!/bin/sh\n" + opener + "\n").toUtf8());
            script.close();
            script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        }
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.path().toLocal8Bit());
        GuiSeams real;
        const bool result = real.OpenWithDefaultProgram(bin.filePath("picture.bmp"));
        qputenv("PATH", path);
        QCOMPARE(result, opened);
    }

    void progressWindow() {
        QWidget owner;
        QPointer<frmLoad> load = new frmLoad(&owner);
        auto* status = Find<QLabel>(load, "lbStatus");
        auto* bar = Find<QProgressBar>(load, "ProgBar");
        QCOMPARE(status->text(), QString("Status..."));
        QCOMPARE(bar->value(), 0);
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(load->size(), QSize(311, 99));   // 4665 x 1485 twips
        QVERIFY(load->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(load->isWindow());
        load->show();
        load->StatusChanged(37, "Reading image...");
        QCOMPARE(bar->value(), 37);
        QCOMPARE(status->text(), QString("Reading image..."));
        QVERIFY(status->width() >= status->sizeHint().width());   // sized to its text
        load->StatusChanged(100, "Encode done!");
        QCOMPARE(bar->value(), 100);
        load->close();
        Settle();
        QVERIFY(load.isNull());   // closing releases it: the next one starts afresh
    }

    // Work that tells no share of itself moves the bar as a busy indicator:
    // at once when it says so, after half a second of standing at nothing
    // otherwise; a share told brings the percentage back.
    void progressThatStandsStillShowsItIsBusy() {
        QWidget owner;
        QPointer<frmLoad> load = new frmLoad(&owner);
        auto* bar = Find<QProgressBar>(load, "ProgBar");
        load->show();
        QTRY_COMPARE_WITH_TIMEOUT(bar->maximum(), 0, 3000);   // "Status..." at nothing
        load->StatusChanged(12, "Reading image...");
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 12);
        QTest::qWait(frmLoad::kStallMs * 2);
        QCOMPARE(bar->maximum(), 100);   // a share told: no busy indicator
        load->StatusChanged(0, "Saving file...");
        QCOMPARE(bar->maximum(), 100);
        QTRY_COMPARE_WITH_TIMEOUT(bar->maximum(), 0, 3000);
        load->StatusChanged(100, "Save done!");
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 100);
        load->StatusChanged(-1, "Measuring how detectable the new file is...");
        QCOMPARE(bar->maximum(), 0);
        QCOMPARE(bar->minimum(), 0);
        load->close();
        Settle();
    }

    void filterStrings_data() {
        QTest::addColumn<QString>("pipes");
        QTest::addColumn<QString>("qt");
        QTest::newRow("carrier") << "All Support|*.bmp;*.wav|Image File|*.bmp|Wave File|*.wav"
                                 << "All Support (*.bmp *.wav);;Image File (*.bmp);;Wave File (*.wav)";
        QTest::newRow("all files") << "All Files|*.*" << "All Files (*)";
        QTest::newRow("one type") << "File|*.txt" << "File (*.txt)";
    }
    void filterStrings() {
        QFETCH(QString, pipes);
        QFETCH(QString, qt);
        QCOMPARE(QtFilterFromPipes(pipes), qt);
    }

    // The real save dialog gives a name typed without an extension the filter's own.
    void saveDialogSuffix_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved");
        QTest::newRow("bare name") << "Image File|*.bmp" << "holiday" << "holiday.bmp";
        QTest::newRow("has its extension") << "Wave File|*.wav" << "song.wav" << "song.wav";
        QTest::newRow("all files") << "All Files|*.*" << "notes" << "notes";
    }
    void saveDialogSuffix() {
        QFETCH(QString, filter);
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        bool answered = false;
        QTimer::singleShot(0, [&] {
            auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dlg) return;
            answered = true;
            dlg->selectFile(dir.filePath(typed));
            static_cast<QDialog*>(dlg)->accept();   // QFileDialog::accept, as the Save button does
        });
        GuiSeams real;
        const QString got = real.SaveFile(nullptr, "Save", filter, QString());
        QVERIFY(answered);
        QCOMPARE(got, dir.filePath(saved));
    }

    // Core code's boxes reach the seams; the pump delivers pending events without waiting.
    void coreBoxesAndPump() {
        InstallGuiSeams();
        ScriptedSeams s;
        ShowMessageBox("Tovi 2.6.1", "Some error: x\r\ny", MsgIcon::Stop);
        QCOMPARE(s.boxes.size(), size_t(1));
        QCOMPARE(s.boxes[0].title, QString("Tovi 2.6.1"));
        QCOMPARE(s.boxes[0].text, QString("Some error: x\r\ny"));
        QCOMPARE(s.boxes[0].icon, MsgIcon::Stop);

        bool delivered = false;
        QMetaObject::invokeMethod(qApp, [&] { delivered = true; }, Qt::QueuedConnection);
        QElapsedTimer t;
        t.start();
        while (!delivered && t.elapsed() < 1000) PumpMessage();
        QVERIFY(delivered);
        t.restart();
        for (int i = 0; i < 1000; ++i) PumpMessage();   // nothing pending: never blocks
        QVERIFY(t.elapsed() < 500);
    }
};

QTEST_MAIN(ShellTest)
#include "shell_test.moc"
