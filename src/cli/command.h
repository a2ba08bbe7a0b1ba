// CCommand: the command framework's operations on command lines and on the
// values of settings. The value rules live below the record layer (the record
// classes check namespace members with them); CCommand takes them over.
#pragma once

#include "intent/rules/setparameters.h"

class CCommand : public CSetParameterRules {
};
