#pragma once
// The steps a user takes through each wizard, shared by the test classes of
// that wizard: a class derives from QObject and from the wizard's steps, and
// keeps its files in the steps' folder.
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "core/Module.h"
#include "engine/carrier/CarrierKind.h"
#include "gui/extract/frmRead.h"
#include "gui/hide/frmAdd.h"
#include "support/WizardFixture.h"

namespace wiztest {

// A test folder and the files made in it.
struct TestFiles {
    QTemporaryDir dir_;

    QString Make(const QString& name, const QByteArray& bytes) {
        const QString p = dir_.filePath(name);
        if (!WriteBytes(p, bytes)) qFatal("cannot write %s", qPrintable(p));
        return p;
    }
};

struct HideSteps : TestFiles {
    // A wizard on its file step with a 640 x 480 carrier loaded.
    tovi::frmAdd* OnFileStep(tovi::ScriptedSeams& seams) {
        auto* w = new tovi::frmAdd;
        w->show();
        seams.paths.push_back(Make(QStringLiteral("carrier.bmp"), Bmp24(640, 480)));
        Click(w, "cmdTarget");
        Click(w, "cmdNext");
        return w;
    }

    void AddFile(tovi::ScriptedSeams& seams, tovi::frmAdd* w, const QString& path) {
        seams.paths.push_back(path);
        Click(w, "cmdAddFile");
    }

    void Select(tovi::frmAdd* w, int row) {
        QTreeWidget* list = List(w);
        QTreeWidgetItem* item = list->topLevelItem(row);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
        QVERIFY(item->isSelected());
    }
};

struct ReadSteps : TestFiles {
    // Opens the extract wizard on a carrier and goes past the decoding step.
    tovi::frmRead* Decode(tovi::ScriptedSeams& seams, const QString& carrier) {
        auto* w = new tovi::frmRead;
        w->show();
        seams.paths.push_back(carrier);
        Click(w, "cmdTarget");
        Click(w, "cmdNext");
        return w;
    }

    void Select(tovi::frmRead* w, int row) {
        QTreeWidget* list = List(w);
        QTreeWidgetItem* item = list->topLevelItem(row);
        list->scrollToItem(item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
        QVERIFY(item->isSelected());
    }

    // Selects a row and saves it under dest through "Extract File".
    void Extract(tovi::ScriptedSeams& seams, tovi::frmRead* w, int row, const QString& dest) {
        Select(w, row);
        seams.paths.push_back(dest);
        Click(w, "cmdExtract");
    }

    // The bodies of a carrier's records as they are stored (still
    // enciphered), in stored order, as the engine's own Decodeit copies them
    // out; the copies are deleted again.
    QList<QByteArray> StoredBodies(const QString& carrier) {
        tovi::ClsStegano e;
        e.CarrierKind(tovi::CarrierKindOf(carrier.toStdString()));
        e.ImageFile(carrier.toStdString());
        QList<QByteArray> out;
        if (!e.Decodeit()) return out;
        for (const auto& file : e) {
            out << ReadBytes(QFile::decodeName(file->filename.c_str()));
            tovi::RemoveTempFile(file->filename);
        }
        return out;
    }
};

}  // namespace wiztest
