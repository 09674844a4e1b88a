/* How the small test modules answer DispatchOp_GetPinProperties: every
 * field a host reads, written in one place so that a module cannot forget
 * one. */
#pragma once

#include <stdint.h>

#include "levelscope/module_abi.h"

/* Answers 1, as the dispatcher does for a pin it has. */
static inline int32_t declarePin(PinProperties* p, void* variable, int32_t direction, int32_t dataType,
                                 const char* name, const char* defaultValue, const char* listItems) {
    p->variable = variable;
    p->direction = direction;
    p->dataType = dataType;
    p->name = name;
    p->defaultValue = defaultValue;
    p->listItems = listItems;
    return 1;
}
