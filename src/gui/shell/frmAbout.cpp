/*
 * Builds the modal About window from two fixed texts, the credits and an explanation of least
 * significant bit hiding. The static text methods compose them with CR LF line ends and need no
 * window; the constructor passes each through ForLabel before a label shows it. Closing by the
 * button accepts the dialog, which ends the exec call in frmMain::ShowAbout.
 */
#include "gui/shell/frmAbout.h"

#include <QLabel>
#include <QPushButton>

#include "gui/widgets/AppInfo.h"
#include "gui/widgets/Twips.h"
#include "gui/widgets/Windows.h"

namespace tovi {
namespace {
// Constructed during static initialisation, so another file's static initialiser must not call the
// text methods.
const QString CRLF = QStringLiteral("\r\n");
// Works on its own copy, since replace edits in place. A label breaks plain text at LF alone, so
// the CR is dropped.
QString ForLabel(QString s) { return s.replace(CRLF, QStringLiteral("\n")); }
}  // namespace

QString frmAbout::MeText() {
    return QStringLiteral("Tovi Steganography ") + kVersion + CRLF +
           QStringLiteral("Hides files in BMP, PNG and JPEG pictures and WAV sounds") + CRLF +
           QStringLiteral("Linux edition, built with Qt 6 and nettle") + CRLF +
           QStringLiteral("By the Tovi developers");
}

// The sample bytes must stay consistent if edited: their lowest bits are 1,1,1,0,1,1,1,0 and G
// needs 0,1,0,0,0,1,1,1, so bytes 1, 3, 5 and 8 change, the half that the text claims.
QString frmAbout::TipsText() {
    return QStringLiteral(
               "Steganography is the art of covert communication: it hides the very existence of a "
               "message. Cryptography, by contrast, makes a message unreadable to anyone without the key, "
               "but does not hide that a message is there.") + CRLF +
           QStringLiteral(
               "The most common method for audio and image files is least significant bit substitution, "
               "or overwriting. In a byte the most significant bit has the arithmetic weight 128 and the "
               "least significant bit the weight 1, so changing the least significant bit changes the "
               "value by one at most.") + CRLF +
           QStringLiteral("Example: to hide the character G in eight bytes of a carrier, take these eight bytes:") +
           CRLF + CRLF +
           QStringLiteral("10010101  00001101  11001001  10010110") + CRLF +
           QStringLiteral("00001111  11001011  10011111  00010000") + CRLF + CRLF +
           QStringLiteral(
               "G is 01000111 in ASCII. These eight bits are written, one by one, to the least significant "
               "bit of each of the eight carrier bytes, which become:") + CRLF + CRLF +
           QStringLiteral("10010100 00001101 11001000 10010110") + CRLF +
           QStringLiteral("00001110 11001011 10011111 00010001") + CRLF + CRLF +
           QStringLiteral(
               "Only half of the least significant bits actually changed, which is what to expect when one "
               "set of zeros and ones replaces another.") + CRLF + CRLF +
           QStringLiteral("Further reading: https://en.wikipedia.org/wiki/Steganography") + CRLF;
}

frmAbout::frmAbout(QWidget* owner)
    : QDialog(owner, FixedDialogFlags(Qt::Tool)) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About"));
    setFont(DesignFont());
    setModal(true);

    auto* lbMe = new QLabel(ForLabel(MeText()), this);
    lbMe->setObjectName(QStringLiteral("lbMe"));
    lbMe->setGeometry(TwipRect(120, 120, 5055, 855));
    lbMe->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbMe->setTextFormat(Qt::PlainText);

    // Ends at 120+9975=10095 across and 1200+5055=6255 down, inside the 10245 by 6555 window;
    // longer tips need both enlarged.
    auto* lbTips = new QLabel(ForLabel(TipsText()), this);
    lbTips->setObjectName(QStringLiteral("lbTips"));
    lbTips->setGeometry(TwipRect(120, 1200, 9975, 5055));
    lbTips->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbTips->setWordWrap(true);
    lbTips->setTextFormat(Qt::PlainText);
    lbTips->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* cmdClose = new QPushButton(QStringLiteral("<<Back"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    cmdClose->setGeometry(TwipRect(8640, 120, 1215, 495));
    // As the default button it also answers Enter.
    cmdClose->setDefault(true);
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::accept);

    FixAndCentre(this, 10245, 6555);
}

}  // namespace tovi
