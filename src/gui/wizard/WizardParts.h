#pragma once
// Building blocks of the wizards' windows: caption-less frames, link commands
// with their picture and grey outline, labels, and the small conversions the
// wizards share.
#include <QFrame>
#include <QString>
#include <string>

class QLabel;
class QTreeWidget;

namespace tovi {

class LinkLabel;

// Caption-less frame at a twips place (a step frame or a group without text).
QFrame* StepFrame(QWidget* parent, double left, double top, double width, double height);

// A link command: the grey outline (RGB 128, 128, 128), the picture beside the
// link, and the link itself, at twips places. The link is sized to its text
// and kept inside its outline. Returns the link.
struct CommandLayout {
    double linkLeft, linkTop;
    double picLeft, picTop;
    double shapeLeft, shapeTop, shapeWidth, shapeHeight;
    const char* pictureName;
    const char* outlineName;
};
LinkLabel* Command(QWidget* parent, const QString& text, const QString& picture, const CommandLayout& at,
                   const char* name);

// Label at a twips place, sized to its text.
QLabel* TextLabel(QWidget* parent, const QString& text, double left, double top, const char* name,
                  bool bold = false);

// Keeps a file list's three columns (type, name, size) inside its view,
// also once a scroll bar takes its share: the type and size columns as wide
// as their texts, the name column the rest.
void FitColumnsToView(QTreeWidget* list);

// Trims blanks (spaces) on both sides, as the wizards do for passwords.
QString TrimBlanks(const QString& s);
// What both wizards say when a password has characters outside Windows-1252.
QString PasswordRefusal();

// Sizes as the file lists show them: bytes / 1024 with exactly three
// decimals in the user's locale (1536 -> "1.500" with a decimal point).
QString KiloBytes(double bytes);

// A path as the engine takes it (the file system's bytes).
std::string LocalPath(const QString& path);

// Deletes a temporary copy the engine made in its own folder; anything
// outside that folder, and a copy that is already gone, is left alone.
// Returns true when the file was deleted.
bool RemoveTempCopy(const std::string& path);

}  // namespace tovi
