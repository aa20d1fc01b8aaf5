#include "gui/shell/frmMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <map>

#include "core/Module.h"
#include "gui/widgets/AppInfo.h"
#include "gui/widgets/LinkLabel.h"
#include "gui/widgets/Twips.h"
#include "gui/widgets/Windows.h"
#include "gui/shell/frmAbout.h"
#include "gui/wizard/StepWizard.h"

namespace tovi {
namespace {

std::map<frmMain::Wizard, frmMain::WizardFactory>& Factories() {
    static std::map<frmMain::Wizard, frmMain::WizardFactory> f;
    return f;
}

// Stands in for a wizard that is not part of this build.
QWidget* Placeholder(frmMain::Wizard which) {
    auto* w = new QWidget(nullptr, Qt::Dialog);
    w->setWindowTitle(which == frmMain::Wizard::Add ? QStringLiteral("Add file to image")
                                                    : QStringLiteral("Read File from a Image"));
    w->setFont(DesignFont());
    auto* l = new QLabel(QStringLiteral("This wizard is not available in this build."), w);
    l->move(TwipPoint(120, 120));
    l->adjustSize();
    FixAndCentre(w, 6975, 4560);
    return w;
}

// The grey outline around the logo, two pixels wide.
class Outline : public QWidget {
public:
    Outline(QWidget* parent, int width) : QWidget(parent), width_(width) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::WindowText));
        const QRect r = rect();
        p.drawRect(0, 0, r.width(), width_);
        p.drawRect(0, r.height() - width_, r.width(), width_);
        p.drawRect(0, 0, width_, r.height());
        p.drawRect(r.width() - width_, 0, width_, r.height());
    }

private:
    int width_;
};

QFrame* CaptionlessFrame(QWidget* parent, double left, double top) {
    auto* f = new QFrame(parent);
    f->setFrameStyle(QFrame::Box | QFrame::Sunken);
    f->setGeometry(TwipRect(left, top, 1950, 650));
    return f;
}

QLabel* Picture(QWidget* parent, const QString& resource, double left, double top, double w, double h) {
    auto* l = new QLabel(parent);
    l->setPixmap(QPixmap(resource));
    l->setScaledContents(true);
    l->setGeometry(TwipRect(left, top, w, h));
    return l;
}

LinkLabel* ClickablePicture(QWidget* parent, const QString& resource, double left, double top, double w,
                            double h) {
    auto* l = new LinkLabel(QString(), parent, false);
    l->setPixmap(QPixmap(resource));
    l->setScaledContents(true);
    l->setGeometry(TwipRect(left, top, w, h));
    return l;
}

LinkLabel* Link(QWidget* parent, const QString& text, double left, double top, double w, double h) {
    auto* l = new LinkLabel(text, parent);
    l->setGeometry(TwipRect(left, top, w, h));
    return l;
}

}  // namespace

void frmMain::SetWizardFactory(Wizard which, WizardFactory factory) { Factories()[which] = std::move(factory); }

frmMain::frmMain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("frmMain"));
    InitResources();
    setFont(DesignFont());
    setWindowIcon(QIcon(QStringLiteral(":/tovi/program.png")));

    setWindowTitle(MainTitle());

    Picture(this, QStringLiteral(":/tovi/logo.png"), 120, 240, 3180, 2505)->setObjectName(QStringLiteral("ImgLogo"));
    auto* shp = new Outline(this, 2);
    shp->setObjectName(QStringLiteral("ShpLogo"));
    shp->setGeometry(TwipRect(120, 240, 3180, 2505));

    auto* lbBy = new QLabel(QStringLiteral("Tovi Steganography for Linux, Qt 6 edition"), this);
    lbBy->setObjectName(QStringLiteral("lbBy"));
    lbBy->move(TwipPoint(120, 2775));
    lbBy->adjustSize();
    auto* label1 = new QLabel(QStringLiteral("Made by the Tovi developers"), this);
    label1->setObjectName(QStringLiteral("Label1"));
    label1->move(TwipPoint(120, 3000));
    label1->adjustSize();

    QFrame* frAdd = CaptionlessFrame(this, 3480, 240);
    frAdd->setObjectName(QStringLiteral("frAddFiles"));
    auto* lbAdd = Link(frAdd, QStringLiteral("Add Files"), 120, 300, 1725, 195);
    auto* ImgAdd = ClickablePicture(frAdd, QStringLiteral(":/tovi/add.png"), 1200, 240, 630, 315);

    QFrame* frExtract = CaptionlessFrame(this, 3480, 960);
    auto* lbExtract = Link(frExtract, QStringLiteral("Extract Files"), 120, 300, 1755, 195);
    auto* imgExtract = ClickablePicture(frExtract, QStringLiteral(":/tovi/extract.png"), 1200, 240, 630, 315);

    QFrame* frExit = CaptionlessFrame(this, 3480, 1680);
    auto* lbExit = Link(frExit, QStringLiteral("Exit"), 120, 255, 1395, 195);
    Picture(frExit, QStringLiteral(":/tovi/exit.png"), 1200, 240, 240, 240)->setObjectName(QStringLiteral("imgExit"));

    auto* lbAbout = Link(this, QStringLiteral("About"), 4440, 2880, 975, 255);
    Picture(this, QStringLiteral(":/tovi/about.png"), 5160, 2880, 240, 240)->setObjectName(QStringLiteral("imgAbout"));

    lbAdd->setObjectName(QStringLiteral("lbAdd"));
    lbExtract->setObjectName(QStringLiteral("lbExtract"));
    lbExit->setObjectName(QStringLiteral("lbExit"));
    lbAbout->setObjectName(QStringLiteral("lbAbout"));
    ImgAdd->setObjectName(QStringLiteral("ImgAdd"));
    imgExtract->setObjectName(QStringLiteral("imgExtract"));

    connect(lbAdd, &LinkLabel::clicked, this, [this] { OpenWizard(Wizard::Add, true); });
    connect(lbExtract, &LinkLabel::clicked, this, [this] { OpenWizard(Wizard::Read, true); });
    connect(ImgAdd, &LinkLabel::clicked, this, [this] { OpenWizard(Wizard::Add, false); });
    connect(imgExtract, &LinkLabel::clicked, this, [this] { OpenWizard(Wizard::Read, false); });
    connect(lbExit, &LinkLabel::clicked, this, &QWidget::close);
    connect(lbAbout, &LinkLabel::clicked, this, &frmMain::ShowAbout);

    setTabOrder(lbAdd, lbExtract);
    setTabOrder(lbExtract, lbExit);
    setTabOrder(lbExit, lbAbout);
    // The first command has the focus, with its outline, before any key is pressed.
    lbAdd->setFocus();

    FixAndCentre(this, 5565, 3300);
}

frmMain::~frmMain() = default;

QWidget* frmMain::OpenWizard(Wizard which, bool disableMain) {
    // One instance of each wizard: showing it again brings the open one
    // forward, out of the task bar too when it was minimised. The main window
    // keeps the state the wizard was opened with: greying it for a wizard the
    // user cannot see would leave nothing to click.
    QPointer<QWidget>& open = which == Wizard::Add ? addWizard_ : readWizard_;
    if (open) {
        open->setWindowState((open->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        open->show();
        open->raise();
        open->activateWindow();
        return open;
    }
    if (disableMain) setEnabled(false);
    auto it = Factories().find(which);
    QWidget* w = (it != Factories().end() && it->second) ? it->second() : Placeholder(which);
    w->setAttribute(Qt::WA_DeleteOnClose);
    if (disableMain) {
        // Owned, not parented: a disabled main window must not disable its
        // wizard, and the wizard must survive the main window closing.
        w->winId();
        if (QWindow* h = w->windowHandle()) {
            winId();
            h->setTransientParent(windowHandle());
        }
    } else {
        // The main window stays usable: the wizard is a window of its own
        // beside it, neither kept above it nor minimised with it (a dialog
        // without an owner is still made transient for the whole program).
        w->setWindowFlags((w->windowFlags() & ~Qt::WindowType_Mask) | Qt::Window);
        PlaceBeside(w, this);
    }
    // A wizard says when it has unloaded; any other window, and a wizard
    // deleted without closing, when it is destroyed.
    auto enable = [this] { setEnabled(true); };
    if (auto* wizard = qobject_cast<StepWizard*>(w)) connect(wizard, &StepWizard::closed, this, enable);
    connect(w, &QObject::destroyed, this, enable);
    open = w;
    w->show();
    return w;
}

void frmMain::ShowAbout() {
    frmAbout about(this);
    about.exec();
}

void frmMain::closeEvent(QCloseEvent* e) {
    // A disabled window takes no input on the original desktop, its close box
    // included: the wizard it waits for closes first.
    if (!isEnabled()) {
        e->ignore();
        return;
    }
    // Only this window goes; open wizards stay until they are closed.
    e->accept();
}

void QuitWithLastWindow() {
    QApplication::setQuitOnLastWindowClosed(false);
    class Watcher : public QObject {
    public:
        using QObject::QObject;
        bool eventFilter(QObject* o, QEvent* e) override {
            if ((e->type() == QEvent::Hide || e->type() == QEvent::Close) && o->isWidgetType() &&
                static_cast<QWidget*>(o)->isWindow())
                QTimer::singleShot(0, qApp, [] {
                    for (QWidget* w : QApplication::topLevelWidgets())
                        if (w->isVisible() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip)
                            return;
                    QApplication::quit();
                });
            return false;
        }
    };
    qApp->installEventFilter(new Watcher(qApp));
}

}  // namespace tovi
