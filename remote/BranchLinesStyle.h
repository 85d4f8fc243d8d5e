// The tree's branch style: dotted lines from each folder to its entries, and no expand
// buttons (folders open and close by activation alone).
#pragma once

#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace tarvix::ui {

class BranchLinesStyle : public QProxyStyle {
public:
    // The classic style draws the dotted lines; this one only leaves out its buttons.
    BranchLinesStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Windows"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_IndicatorBranch && option) {
            QStyleOption withoutButton(*option);
            withoutButton.state &= ~(State_Children | State_Open);
            QProxyStyle::drawPrimitive(element, &withoutButton, painter, widget);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

}  // namespace tarvix::ui
