/*
 * Looks up a path's icon through a Qt provider built anew for each call.
 */
#include "gui/hide/clsGetIcon.h"

#include <QFileIconProvider>
#include <QFileInfo>

namespace tovi {

QIcon clsGetIcon::SetIcon(const QString& strPath) const {
    const QString path = strPath.trimmed();
    if (path.isEmpty()) return {};
    QFileIconProvider provider;
    // A relative path resolves against the working directory.
    return provider.icon(QFileInfo(path));
}

}  // namespace tovi
