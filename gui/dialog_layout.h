#pragma once

#include <QLabel>
#include <QSize>
#include <QString>
#include <QWidget>

namespace gui {

/// The forms give every control's position in dialog units: a quarter of the font's average
/// character width across, an eighth of its height down. This turns them into pixels for the
/// dialog's actual font, so the layout keeps its proportions whatever the font.
void ApplyDialogUnits(QWidget* dialog, QSize sizeInDialogUnits);

/// The forms' font: 12 point, the designed face where the system has it, else one of
/// similar widths, so that the step texts fit the places they were written for.
void SetDialogFont(QWidget* dialog);

/// Shows an SVG figure in a picture control, scaled to fit it with its proportions kept.
/// The resource path is kept in the label's "figure" property (tests read it).
void ShowFigure(QLabel* picture, const QString& resource);

/// Sets a label's text elided at its end to fit the label's width; the full text is the tooltip.
void SetElidedText(QLabel* label, const QString& text);

}  // namespace gui
