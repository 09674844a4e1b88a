/* A `main` whose record carries a magic other than 'TAVO' ("XXXX"). A host
 * must refuse it before calling anything through it. */
#include "levelscope/module_abi.h"
#include "toy_export.h"

static ModuleStruct record = {0x58585858, 0, {0}, 0, {0}, 1, 0, {0}};

TOY_EXPORT ModuleStruct* fakeMain(HostCallback callback) __asm__(TOY_MAIN_LABEL);
ModuleStruct* fakeMain(HostCallback callback) {
    (void)callback;
    return &record;
}
