#pragma once

#include "player/PlayerModel.h"

#include <QtQml/qqml.h>

// Makes the player's type known to QML; each detail pane owns one.
struct PlayerModelForeign
{
    Q_GADGET
    QML_FOREIGN(kalvoro::PlayerModel)
    QML_NAMED_ELEMENT(PlayerModel)
    QML_UNCREATABLE("The detail pane owns its PlayerModel")
};
