/*
 * A small module of this format that has nothing to do with Levelscope: a
 * peak follower with one list pin ("Mode": Hold or Fast), written the way a
 * third party could write one. The validator must pass it as it stands,
 * which shows that its checks rest on the protocol and not on our module.
 *
 * Built once clean and once per TOY_FAULT_* definition; each fault is one
 * real bug of the kind the validator exists to catch.
 */
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <xmmintrin.h>
#if defined(TOY_FAULT_FORKS) && !defined(_WIN32)
#include <stdio.h>
#include <unistd.h>
#endif

#include "levelscope/module_abi.h"
#include "toy_export.h"
#include "toy_pin.h"

enum { PIN_INPUT, PIN_MODE, PIN_OUTPUT, PIN_COUNT };
/* The thread's floating-point mode: round to nearest with every exception
 * masked, and the flush-to-zero bit a careless module leaves set. */
enum { MXCSR_DEFAULT = 0x1F80, MXCSR_FLUSH_TO_ZERO = 0x8000 };
#define QUEUE_LENGTH 256

typedef struct {
    uint32_t stamp;
    int32_t type;
    int32_t value1;
    int32_t value2;
    uintptr_t pin;
} Pending;

typedef struct {
    ModuleStruct record;
    HostCallback host;
    float* input;
    float* output;
    int16_t mode;
    float level;
    float previous;
    float rate;
    uint32_t clock;
    int32_t blockSize;
    /* The running process call's [offset, offset + frames); empty outside one. */
    uint32_t spanFirst;
    uint32_t spanLength;
    Pending queue[QUEUE_LENGTH];
    int count;
} Toy;

#if defined(TOY_FAULT_SHARED_STATE)
static float sharedLevel; /* one level for every instance */
#define LEVEL sharedLevel
#else
#define LEVEL toy->level
#endif

static Toy* toyOf(ModuleStruct* record) {
#if defined(TOY_FAULT_FOREIGN_RECORD)
    return (Toy*)record->object;
#else
    if (record == NULL || record->magic != LEVELSCOPE_MODULE_MAGIC) return NULL;
    return (Toy*)record->object;
#endif
}

static int32_t callHostWith(Toy* toy, int32_t opcode, int32_t index, int32_t value, void* pointer) {
    if (toy->host == NULL) return 0;
#if defined(TOY_FAULT_STRAY_CALLBACK)
    return toy->host(NULL, opcode, index, value, pointer, 0.0f);
#else
    return toy->host(&toy->record, opcode, index, value, pointer, 0.0f);
#endif
}

static int32_t callHost(Toy* toy, int32_t opcode) { return callHostWith(toy, opcode, 0, 0, NULL); }

/* The host's clock wraps after 2^32 samples; a stamp is before another when
 * it lies less than 2^31 samples behind it. */
static int before(uint32_t a, uint32_t b) {
#if defined(TOY_FAULT_PLAIN_CLOCK)
    return a < b;
#else
    return (int32_t)(a - b) < 0;
#endif
}

/* Whether a falls due before b: by each stamp's signed distance from the
 * clock, which orders any stamps totally; comparing two stamps with each
 * other does not once they lie 2^31 apart. */
static int dueBefore(const Toy* toy, uint32_t a, uint32_t b) {
#if defined(TOY_FAULT_SERIAL_ORDER) || defined(TOY_FAULT_PLAIN_CLOCK)
    (void)toy;
    return before(a, b);
#elif defined(TOY_FAULT_EQUALS_REVERSED)
    /* Sinks past equal distances too: the last of equal stamps goes first. */
    return (int32_t)(a - toy->clock) <= (int32_t)(b - toy->clock);
#else
    return (int32_t)(a - toy->clock) < (int32_t)(b - toy->clock);
#endif
}

/* Moves queue[i] towards the front past every event due after it: an
 * insertion sort step, stable for equal distances. */
static void sinkIntoPlace(Toy* toy, int i) {
    const Pending p = toy->queue[i];
    while (i > 0 && dueBefore(toy, p.stamp, toy->queue[i - 1].stamp)) {
        toy->queue[i] = toy->queue[i - 1];
        --i;
    }
    toy->queue[i] = p;
}

/* After the clock jumped: distances from the new clock order the queue
 * afresh, equal ones in their old order. */
static void reorder(Toy* toy) {
#if defined(TOY_FAULT_RESUME_UNORDERED) || defined(TOY_FAULT_SERIAL_ORDER)
    (void)toy;
#else
    for (int i = 1; i < toy->count; ++i) sinkIntoPlace(toy, i);
#endif
}

static void addEvent(Toy* toy, const Event* e) {
    if (e->type == EventType_DeferredCall || toy->count == QUEUE_LENGTH) return;
    toy->queue[toy->count] = (Pending){e->timeStamp, e->type, e->value1, e->value2, (uintptr_t)e->pointer};
    sinkIntoPlace(toy, toy->count++);
}

/* The output's sample at the clock, found through the host's block start;
 * 0.0 for any element the running call does not cover. */
static float currentOutput(Toy* toy, uint32_t clock) {
    const uint32_t blockStart = (uint32_t)callHostWith(toy, HostOp_GetPinBlockStart, PIN_OUTPUT, 0, NULL);
    if (toy->output == NULL) return 0.0f;
    const uint32_t element = clock - blockStart;
#if defined(TOY_FAULT_BLOCK_BOUND)
    /* Trusts the host's buffers to hold a whole announced block. */
    if (toy->blockSize <= 0 || element >= (uint32_t)toy->blockSize) return 0.0f;
#else
    if (element < toy->spanFirst || element - toy->spanFirst >= toy->spanLength) return 0.0f;
#endif
    return toy->output[element];
}

static void handleHead(Toy* toy, uint32_t clock) {
    const Pending p = toy->queue[0];
    memmove(toy->queue, toy->queue + 1, (size_t)(toy->count - 1) * sizeof(Pending));
    --toy->count;
    if (p.type != EventType_PinStatusChange) return;
    if (p.pin == PIN_MODE) toy->mode = (int16_t)(p.value2 & 0xFFFF);
    if (p.pin == PIN_INPUT && p.value1 < PinStatus_Streaming) {
        /* A stopped input over an output that already reads zero is told to
         * the host as settled. */
        const int32_t status = currentOutput(toy, clock) == 0.0f ? PinStatus_OneShot : PinStatus_Static;
        callHostWith(toy, HostOp_PinStatusOut, PIN_OUTPUT, status, (void*)(uintptr_t)clock);
    }
}

static void follow(Toy* toy, int32_t offset, int32_t frames) {
    if (toy->input == NULL || toy->output == NULL || frames <= 0) return;
    const float seconds = toy->mode == 0 ? 1.0f : 0.05f;
    const float decay = toy->rate > 0.0f ? expf(-1.0f / (toy->rate * seconds)) : 0.0f;
    const float* in = toy->input + offset;
    float* out = toy->output + offset;
    int32_t count = frames;
#if defined(TOY_FAULT_SKIPS_LAST)
    count = frames - 1;
#endif
    for (int32_t i = 0; i < count; ++i) {
#if defined(TOY_FAULT_IN_PLACE)
        /* Reads back a sample the loop may already have overwritten. */
        const float before = i > 0 ? in[i - 1] : toy->previous;
        const float x = fabsf(in[i]) > fabsf(before) ? in[i] : before;
#else
        const float x = in[i];
#endif
        float a = fabsf(x);
#if defined(TOY_FAULT_NAN_BLINDS)
        if (a > LEVEL || a != a) {
            LEVEL = a;
        } else {
            LEVEL = LEVEL * decay;
        }
#else
        if (a != a) a = 0.0f; /* a NaN says nothing about the level */
        if (a > 1.0f) a = 1.0f;
        LEVEL = a > LEVEL ? a : LEVEL * decay;
#endif
#if !defined(TOY_FAULT_SUBNORMAL)
        if (LEVEL < 1e-30f) LEVEL = 0.0f;
#endif
        out[i] = LEVEL;
    }
    toy->previous = in[frames - 1];
#if defined(TOY_FAULT_WRITES_PAST)
    out[frames] = LEVEL;
#endif
}

static void process(ModuleStruct* record, int32_t offset, int32_t frames) {
    Toy* toy = toyOf(record);
    if (toy == NULL || offset < 0 || frames < 0 || frames > INT32_MAX - offset) return;
#if defined(TOY_FAULT_HANGS)
    while (frames == 0) {
    }
#endif
#if defined(TOY_FAULT_STUCK) || defined(TOY_FAULT_EXITS) || defined(TOY_FAULT_CRASHES)
    /* A few blocks go through first, so that a run has started writing. */
    static int calls;
    if (++calls > 3) {
#if defined(TOY_FAULT_STUCK)
        for (volatile int forever = 1; forever;) {
        }
#elif defined(TOY_FAULT_EXITS)
        exit(0);
#else
        *(volatile int*)(uintptr_t)toy->blockSize = 1;
#endif
    }
#endif
#if defined(TOY_FAULT_ALLOCATES)
    void* volatile scratch = malloc(64);
    free(scratch);
#endif
    const unsigned int callers = _mm_getcsr();
#if !defined(TOY_FAULT_FP_MODE)
    _mm_setcsr(MXCSR_DEFAULT);
#endif
#if defined(TOY_FAULT_MXCSR_KEPT)
    _mm_setcsr(MXCSR_DEFAULT | MXCSR_FLUSH_TO_ZERO);
#endif
    uint32_t position = toy->clock;
    uint32_t remaining = (uint32_t)frames;
    toy->spanFirst = (uint32_t)offset;
    toy->spanLength = (uint32_t)frames;
#if defined(TOY_FAULT_IGNORES_STAMPS)
    /* Everything due in this block takes effect at its start. */
    while (toy->count > 0 && toy->queue[0].stamp - position < remaining) handleHead(toy, position);
#endif
    while (toy->count > 0) {
        const uint32_t stamp = toy->queue[0].stamp;
        uint32_t slice = remaining;
        if (before(stamp, position)) {
            slice = 0;
        } else if (stamp - position < remaining) {
            slice = stamp - position;
        }
        if (slice != 0) {
            follow(toy, offset, (int32_t)slice);
            position += slice;
            remaining -= slice;
            offset += (int32_t)slice;
            if (remaining == 0) break;
        }
        handleHead(toy, position);
    }
    if (remaining != 0) follow(toy, offset, (int32_t)remaining);
    toy->clock += (uint32_t)frames;
    toy->spanFirst = toy->spanLength = 0;
#if defined(TOY_FAULT_SLEEPS_WHILE_STREAMING)
    callHost(toy, HostOp_RequestSleep);
#endif
#if !defined(TOY_FAULT_MXCSR_KEPT)
    _mm_setcsr(callers);
#else
    (void)callers;
#endif
}

static int32_t describePin(Toy* toy, int32_t index, PinProperties* p) {
    switch (index) {
        case PIN_INPUT:
            return declarePin(p, &toy->input, PinDirection_In, PinDataType_Audio, "In", NULL, NULL);
        case PIN_MODE:
            return declarePin(p, &toy->mode, PinDirection_In, PinDataType_List, "Mode", "Hold", "Hold,Fast");
        case PIN_OUTPUT:
            return declarePin(p, &toy->output, PinDirection_Out, PinDataType_Audio, "Out", NULL, NULL);
        default:
            return 0;
    }
}

static int32_t dispatch(ModuleStruct* record, int32_t opcode, int32_t index, int32_t value, void* pointer,
                        float opt) {
    Toy* toy = toyOf(record);
    if (toy == NULL) return 0;
    switch (opcode) {
        case DispatchOp_Open:
            toy->clock = (uint32_t)callHost(toy, HostOp_GetSampleClock);
            reorder(toy);
            return 0;
        case DispatchOp_Close:
#if !defined(TOY_FAULT_LEAKS)
            free(toy);
#endif
            return 1;
        case DispatchOp_SetSampleRate:
            if (opt >= 0.0f && opt <= 1e9f) toy->rate = opt;
            return 0;
        case DispatchOp_SetBlockSize:
            toy->blockSize = value;
            return 0;
        case DispatchOp_GetPinProperties:
            return pointer != NULL ? describePin(toy, index, pointer) : 0;
        case DispatchOp_AddEvent:
            if (pointer != NULL) addEvent(toy, pointer);
            return 0;
        case DispatchOp_Resume: {
            toy->clock = (uint32_t)callHost(toy, HostOp_GetSampleClock);
            for (int i = 0; i < toy->count; ++i)
                if (before(toy->queue[i].stamp, toy->clock)) toy->queue[i].stamp = toy->clock;
            reorder(toy);
            return 0;
        }
        case DispatchOp_GetModuleProperties: {
#if !defined(TOY_FAULT_NULL_PROPERTIES)
            if (pointer == NULL) return 0;
#endif
            ModuleProperties* p = pointer;
#if defined(TOY_FAULT_CONTROL_TEXTS)
            /* A window title, a screen cleared, and a forged result line. */
            p->name = "Toy\x1b]0;owned\x07 follower\x1b[2J";
            p->description = "A peak follower\nFAIL  forged line\r\xc2\x9b" "31m";
#else
            p->name = "Toy follower";
            p->description = "A peak follower for testing hosts";
#endif
            p->about = "Hold or Fast.";
            return 1;
        }
        case DispatchOp_IsIdle:
            return toy->count == 0 ? 1 : 0;
        default:
#if defined(TOY_FAULT_WRITES_UNKNOWN)
            if (pointer != NULL) *(int32_t*)pointer = opcode;
#endif
            return 0;
    }
}

/* A fresh instance's defaults and its record, wherever the record lives. */
static void startToy(Toy* toy, HostCallback callback) {
    toy->host = callback;
    toy->rate = 44100.0f;
    toy->blockSize = 1024;
    toy->record.magic = LEVELSCOPE_MODULE_MAGIC;
    toy->record.dispatcher = dispatch;
    toy->record.object = toy;
    toy->record.one = 1;
    toy->record.process = process;
}

TOY_EXPORT ModuleStruct* toyMain(HostCallback callback) __asm__(TOY_MAIN_LABEL);
ModuleStruct* toyMain(HostCallback callback) {
#if defined(TOY_FAULT_FORKS) && !defined(_WIN32)
    /* Starts a helper that keeps running, and tells the test where it is:
     * from this side of the fork, so that the note is there even when the
     * host ends the helper before it has run at all. */
    const pid_t helper = fork();
    if (helper == 0) {
        sleep(60);
        _exit(0);
    }
    if (helper > 0) {
        const char* list = getenv("TOY_HELPER_PIDS");
        FILE* f = list != NULL ? fopen(list, "a") : NULL;
        if (f != NULL) {
            fprintf(f, "%ld\n", (long)helper);
            fclose(f);
        }
    }
#endif
#if defined(TOY_FAULT_MISALIGNED)
    /* The record one byte into a block of its own: readable, but at an
     * address no record of this format may have. Static storage: a host
     * refuses the record and so never closes it. */
    static union {
        unsigned char bytes[sizeof(Toy) + 16];
        Toy aligned;
    } block;
    static Toy storage;
    Toy* toy = &storage;
    memset(toy, 0, sizeof *toy);
    startToy(toy, callback);
    memcpy(block.bytes + 1, &toy->record, sizeof toy->record);
    return (ModuleStruct*)(void*)(block.bytes + 1);
#else
    Toy* toy = calloc(1, sizeof *toy);
    if (toy == NULL) return NULL;
    startToy(toy, callback);
    return &toy->record;
#endif
}
