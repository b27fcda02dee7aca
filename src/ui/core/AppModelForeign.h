#pragma once

#include "app/AppModel.h"

#include <QtQml/qqml.h>

// Makes the model's type known to QML; the one instance is created by main().
struct AppModelForeign
{
    Q_GADGET
    QML_FOREIGN(kalvoro::AppModel)
    QML_NAMED_ELEMENT(AppModel)
    QML_UNCREATABLE("The application creates the one AppModel")
};
