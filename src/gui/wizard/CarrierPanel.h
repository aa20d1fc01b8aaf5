#pragma once
// What a wizard's carrier preview panel learns from the engine: which files
// are carriers and how each kind is shown, the carrier dialog's filter, and
// the engine that takes the carrier the panel accepts.
#include <QString>
#include <functional>

#include "gui/widgets/PreviewPanel.h"

class QWidget;

namespace tovi {

class ClsStegano;

// The panel of a wizard whose engine `engine` returns (nullptr once it is
// gone). A carrier the panel accepts becomes the engine's, its kind first and
// then its file, before the panel reports it loaded.
PreviewPanel* MakeCarrierPanel(PreviewPanel::Role role, std::function<ClsStegano*()> engine, QWidget* parent);

// The hide wizard's "Remaining KB: " line right after the engine was given its
// carrier: a picture's capacity from the engine, with three decimals in the
// user's format; a sound's from its file's length (bytes / 8 / 1024, whole).
QString RemainingAfterCarrier(const ClsStegano& engine);

// The hide wizard's output dialog filter after the engine's carrier.
QString SaveFilterFor(const ClsStegano& engine);

}  // namespace tovi
