#pragma once
// One summary row on a glass card.
#include "Design/GlassCard.h"

#include <QString>
#include <QWidget>

// One summary row on a glass card: picture, figure with title, explanation, the caller's control.
class ResultRow : public GlassCard {
    Q_OBJECT
  public:
    ResultRow(const QString& art, const QString& value, const QString& title, const QString& text,
              QWidget* action = nullptr, QWidget* parent = nullptr);
};
