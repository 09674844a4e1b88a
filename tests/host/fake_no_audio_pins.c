/* A proper record whose module declares a single list pin and no audio pin:
 * there is nothing a meter host could connect. */
#include <stddef.h>

#include "levelscope/module_abi.h"
#include "toy_export.h"
#include "toy_pin.h"

static int16_t choice;
static ModuleStruct record;

static int32_t dispatch(ModuleStruct* r, int32_t opcode, int32_t index, int32_t value, void* pointer, float opt) {
    (void)r, (void)value, (void)opt;
    if (opcode == DispatchOp_GetPinProperties && index == 0 && pointer != NULL)
        return declarePin(pointer, &choice, PinDirection_In, PinDataType_List, "Colour", "Red", "Red,Green");
    return opcode == DispatchOp_Close ? 1 : 0;
}

static void process(ModuleStruct* r, int32_t offset, int32_t frames) { (void)r, (void)offset, (void)frames; }

TOY_EXPORT ModuleStruct* fakeMain(HostCallback callback) __asm__(TOY_MAIN_LABEL);
ModuleStruct* fakeMain(HostCallback callback) {
    (void)callback;
    record.magic = LEVELSCOPE_MODULE_MAGIC;
    record.dispatcher = dispatch;
    record.object = &record;
    record.one = 1;
    record.process = process;
    return &record;
}
