/*
 * The binary interface a host sees when it loads a Levelscope module.
 *
 * Everything here is plain C so that a host written in any language can
 * mirror it. The records are laid out for the platform's natural alignment;
 * on a 32-bit target the offsets are exactly the ones hosts of this format
 * hard-code, and on a 64-bit target the address fields widen to 8 bytes.
 * The static assertions at the end pin both layouts down.
 */
#ifndef LEVELSCOPE_MODULE_ABI_H
#define LEVELSCOPE_MODULE_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ModuleStruct ModuleStruct;

/* The host's callback; the module always passes 0.0 as opt. */
typedef int32_t (*HostCallback)(ModuleStruct* module, int32_t opcode, int32_t index,
                                int32_t value, void* ptr, float opt);
typedef int32_t (*DispatcherEntry)(ModuleStruct* module, int32_t opcode, int32_t index,
                                   int32_t value, void* ptr, float opt);
typedef void (*ProcessEntry)(ModuleStruct* module, int32_t offset, int32_t frames);

/* The library's one export, `main`. */
typedef ModuleStruct* (*ModuleMainEntry)(HostCallback callback);

/* 'TAVO' as a multi-character constant: first character most significant. */
#define LEVELSCOPE_MODULE_MAGIC 0x5441564F

struct ModuleStruct {
    int32_t magic;             /* LEVELSCOPE_MODULE_MAGIC */
    DispatcherEntry dispatcher; /* opcodes of DispatchOp */
    uint8_t reserved0[24];     /* zero */
    void* object;              /* the owning instance; hosts never look inside */
    uint8_t reserved1[4];      /* zero */
    int32_t one;               /* always 1 */
    ProcessEntry process;      /* one call per audio block */
    uint8_t reserved2[60];     /* zero */
};

/* Dispatcher opcodes; the opcode is compared unsigned, anything else answers 0. */
enum DispatchOp {
    DispatchOp_Open = 0,
    DispatchOp_Close = 1,               /* answers 1; the record is gone afterwards */
    DispatchOp_SetSampleRate = 2,       /* rate in opt */
    DispatchOp_SetBlockSize = 3,        /* size in value */
    DispatchOp_OptionalQuery4 = 4,
    DispatchOp_OptionalQuery5 = 5,
    DispatchOp_GetPinProperties = 6,    /* index, ptr -> PinProperties */
    DispatchOp_AddEvent = 7,            /* ptr -> Event, copied */
    DispatchOp_Resume = 8,
    DispatchOp_GetModuleProperties = 9, /* ptr -> ModuleProperties */
    DispatchOp_IsIdle = 10,             /* 1 when no event is queued */
    DispatchOp_Count = 11
};

/* Opcodes the module sends through the host callback. */
enum HostOp {
    HostOp_PinStatusOut = 0,     /* index pin, value PinStatus, ptr = clock */
    HostOp_TextPinUpdate = 2,    /* index pin, value the event's value */
    HostOp_GetSampleClock = 3,   /* answer: the host's sample clock */
    HostOp_GetPinBlockStart = 8, /* index pin; answer: clock of element 0 */
    HostOp_RequestSleep = 10,    /* the host may stop processing until resume */
    HostOp_GetPinCount = 14      /* answer: pins the host holds */
};

enum PinStatus {
    PinStatus_Static = 0,
    PinStatus_OneShot = 1,   /* reverts to Static once the module was told */
    PinStatus_Streaming = 2  /* any higher value is streaming too */
};

enum PinDataType {
    PinDataType_List = 0,    /* int16_t item position */
    PinDataType_Text = 1,    /* the host updates it (HostOp_TextPinUpdate) */
    PinDataType_Boolean = 4, /* uint8_t flag */
    PinDataType_Audio = 5,   /* float* written by the host */
    PinDataType_Word32 = 6   /* int32_t */
};

enum PinDirection {
    PinDirection_In = 0,
    PinDirection_Out = 1
};

enum EventType {
    EventType_PinStatusChange = 0, /* value1 status, value2 value, ptr = pin index */
    EventType_Message = 2,         /* value1 data, low 16 bits of value2 the tag */
    EventType_DeferredCall = 3     /* module-internal; refused from a host */
};

typedef struct PinProperties {
    void* variable;           /* the module variable the pin drives */
    int32_t direction;        /* PinDirection */
    int32_t dataType;         /* PinDataType */
    const char* name;         /* zero-terminated */
    const char* defaultValue; /* zero-terminated; a List pin's default item */
    const char* listItems;    /* comma-separated item names of a List pin */
    uint8_t reserved[8];      /* room hosts allocate; the module never touches it */
} PinProperties;

typedef struct Event {
    uint32_t timeStamp;   /* sample clock at which the event is due */
    int32_t type;         /* EventType */
    int32_t value1;       /* first payload */
    int32_t value2;       /* second payload */
    void* pointer;        /* third payload: a pin index carried as an integer */
    struct Event* next;   /* queue link; the module never reads the host's */
} Event;

typedef struct ModuleProperties {
    const char* name;        /* shown for the module */
    const char* description; /* longer descriptive text */
    const char* about;       /* may contain line feeds */
} ModuleProperties;

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Layout checks: hosts read these records at fixed offsets. */
#ifdef __cplusplus
#define LEVELSCOPE_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define LEVELSCOPE_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
LEVELSCOPE_STATIC_ASSERT(offsetof(ModuleStruct, magic) == 0x00, "magic");
LEVELSCOPE_STATIC_ASSERT(offsetof(ModuleStruct, dispatcher) == 0x04, "dispatcher");
LEVELSCOPE_STATIC_ASSERT(offsetof(ModuleStruct, reserved0) == 0x08, "reserved0");
LEVELSCOPE_STATIC_ASSERT(offsetof(ModuleStruct, object) == 0x20, "object");
LEVELSCOPE_STATIC_ASSERT(offsetof(ModuleStruct, reserved1) == 0x24, "reserved1");
LEVELSCOPE_STATIC_ASSERT(offsetof(ModuleStruct, one) == 0x28, "one");
LEVELSCOPE_STATIC_ASSERT(offsetof(ModuleStruct, process) == 0x2C, "process");
LEVELSCOPE_STATIC_ASSERT(offsetof(ModuleStruct, reserved2) == 0x30, "reserved2");
LEVELSCOPE_STATIC_ASSERT(sizeof(ModuleStruct) == 108, "ModuleStruct size");
LEVELSCOPE_STATIC_ASSERT(offsetof(Event, timeStamp) == 0x00, "timeStamp");
LEVELSCOPE_STATIC_ASSERT(offsetof(Event, type) == 0x04, "type");
LEVELSCOPE_STATIC_ASSERT(offsetof(Event, value1) == 0x08, "value1");
LEVELSCOPE_STATIC_ASSERT(offsetof(Event, value2) == 0x0C, "value2");
LEVELSCOPE_STATIC_ASSERT(offsetof(Event, pointer) == 0x10, "pointer");
LEVELSCOPE_STATIC_ASSERT(offsetof(Event, next) == 0x14, "next");
LEVELSCOPE_STATIC_ASSERT(sizeof(Event) == 24, "Event size");
LEVELSCOPE_STATIC_ASSERT(offsetof(PinProperties, variable) == 0x00, "variable");
LEVELSCOPE_STATIC_ASSERT(offsetof(PinProperties, direction) == 0x04, "direction");
LEVELSCOPE_STATIC_ASSERT(offsetof(PinProperties, dataType) == 0x08, "dataType");
LEVELSCOPE_STATIC_ASSERT(offsetof(PinProperties, name) == 0x0C, "name");
LEVELSCOPE_STATIC_ASSERT(offsetof(PinProperties, defaultValue) == 0x10, "defaultValue");
LEVELSCOPE_STATIC_ASSERT(offsetof(PinProperties, listItems) == 0x14, "listItems");
LEVELSCOPE_STATIC_ASSERT(sizeof(PinProperties) == 32, "PinProperties size");
LEVELSCOPE_STATIC_ASSERT(offsetof(ModuleProperties, about) == 0x08, "about");
LEVELSCOPE_STATIC_ASSERT(sizeof(ModuleProperties) == 12, "ModuleProperties size");
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
LEVELSCOPE_STATIC_ASSERT(offsetof(ModuleStruct, magic) == 0, "magic");
LEVELSCOPE_STATIC_ASSERT(offsetof(ModuleStruct, dispatcher) == 8, "dispatcher");
LEVELSCOPE_STATIC_ASSERT(offsetof(ModuleStruct, reserved0) == 16, "reserved0");
LEVELSCOPE_STATIC_ASSERT(offsetof(ModuleStruct, object) == 40, "object");
LEVELSCOPE_STATIC_ASSERT(offsetof(ModuleStruct, reserved1) == 48, "reserved1");
LEVELSCOPE_STATIC_ASSERT(offsetof(ModuleStruct, one) == 52, "one");
LEVELSCOPE_STATIC_ASSERT(offsetof(ModuleStruct, process) == 56, "process");
LEVELSCOPE_STATIC_ASSERT(offsetof(ModuleStruct, reserved2) == 64, "reserved2");
LEVELSCOPE_STATIC_ASSERT(sizeof(ModuleStruct) == 128, "ModuleStruct size");
LEVELSCOPE_STATIC_ASSERT(offsetof(Event, pointer) == 16, "pointer");
LEVELSCOPE_STATIC_ASSERT(offsetof(Event, next) == 24, "next");
LEVELSCOPE_STATIC_ASSERT(sizeof(Event) == 32, "Event size");
LEVELSCOPE_STATIC_ASSERT(offsetof(PinProperties, direction) == 8, "direction");
LEVELSCOPE_STATIC_ASSERT(offsetof(PinProperties, dataType) == 12, "dataType");
LEVELSCOPE_STATIC_ASSERT(offsetof(PinProperties, name) == 16, "name");
LEVELSCOPE_STATIC_ASSERT(offsetof(PinProperties, listItems) == 32, "listItems");
LEVELSCOPE_STATIC_ASSERT(sizeof(PinProperties) == 48, "PinProperties size");
LEVELSCOPE_STATIC_ASSERT(sizeof(ModuleProperties) == 24, "ModuleProperties size");
#endif

#endif /* LEVELSCOPE_MODULE_ABI_H */
