/*
 * VelunorVC: the host interface of the Velunor vehicle sensor module.
 *
 * This is the one header that hosts, the module and its tools share. It has no dependency beyond the C
 * standard headers. Every value that the interface carries in 32 bits uses velunor_u32, which is
 * `unsigned long` on Windows (as the DLL's exports declare it) and `uint32_t` elsewhere, so that a 64-bit
 * Linux host sees the same widths as a 32-bit Windows one.
 */
#ifndef VELUNOR_VELUNORVC_H
#define VELUNOR_VELUNORVC_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
typedef unsigned long velunor_u32;
#define VELUNOR_CDECL __cdecl
#else
typedef uint32_t velunor_u32;
#define VELUNOR_CDECL
#endif

/*
 * The version of this interface, of the module and of the host library installed with it. A module with
 * another major version has another contract: the host library refuses to open it.
 */
#define VELUNOR_VERSION_MAJOR 2
#define VELUNOR_VERSION_MINOR 0
#define VELUNOR_VERSION_PATCH 0

/* Set by the module's own build to mark its definitions for export; hosts leave it empty. */
#ifndef VELUNOR_API
#define VELUNOR_API
#endif

#ifdef __cplusplus
class CCriticalParameterTable;
extern "C" {
#else
typedef struct CCriticalParameterTable CCriticalParameterTable;
#endif

/* One entry of the host's critical parameter table: 16 bytes, no padding. */
typedef struct tagCRITICALPARAMENTRY {
    int32_t nType;      /* parameter type code: 0, 1, 2, 4, 6 or 7 */
    velunor_u32 dwTick; /* arrival tick of the frame that carried the value, in ms */
    double dValue;
} tagCRITICALPARAMENTRY;

/* The host's sensor description; the vehicle sensor never fills it. */
typedef struct tagSENSORINFO tagSENSORINFO;

/* The host's log function: level 0 or 1, two ints that the module always passes as -1, the text. */
typedef int(VELUNOR_CDECL* VELUNOR_LOGFN)(int nLevel, int nReserved1, int nReserved2, const char* pszText);

/* The startup record: byte offsets into the host's record, every field after the name 32-bit little-endian.
 */
enum {
    VELUNOR_STARTUP_NAME = 0, /* 64 bytes, written: "Velunor VC" and zeros */
    VELUNOR_STARTUP_NAME_SIZE = 64,
    VELUNOR_STARTUP_FIXED_64 = 64,    /* written: 1 */
    VELUNOR_STARTUP_FIXED_68 = 68,    /* written: 0 */
    VELUNOR_STARTUP_FIXED_72 = 72,    /* written: 3 */
    VELUNOR_STARTUP_INDEX = 76,       /* read: the sensor index, signed */
    VELUNOR_STARTUP_TYPE = 80,        /* written: type code 5 */
    VELUNOR_STARTUP_FIXED_84 = 84,    /* written: 2 */
    VELUNOR_STARTUP_AUTOSTART = 160,  /* read: activate on startup, non-zero means set */
    VELUNOR_STARTUP_DEVICE = 164,     /* written: device identifier 11100 */
    VELUNOR_STARTUP_FIXED_168 = 168,  /* written: 0 */
    VELUNOR_STARTUP_FIXED_172 = 172,  /* written: 0 */
    VELUNOR_STARTUP_RECORD_SIZE = 176 /* the smallest record a host may pass */
};

/* What the sensor writes into the startup record. */
#define VELUNOR_SENSOR_NAME "Velunor VC"
enum { VELUNOR_DEVICE_ID = 11100, VELUNOR_SENSOR_TYPE = 5 };

/*
 * The data-ready message: posted to the notify thread given to Startup, with the message number given
 * there, wParam = the sensor index and lParam = 0. One message per stored record; answer it with Load.
 */
enum { VELUNOR_MSG_LPARAM = 0 };

/* The output record (Kovra record): a record of n frames of s bytes is n * s + 108 bytes long. */
enum {
    VELUNOR_RECORD_FRAME_SIZE = 72,  /* record frame, bytes 0..71 */
    VELUNOR_RECORD_HEADER_SIZE = 32, /* record header, bytes 72..103 */
    VELUNOR_RECORD_END_SIZE = 4,     /* end word, a 32-bit zero */
    VELUNOR_RECORD_OVERHEAD = 108,
    VELUNOR_RECORD_OFF_LEADING = 0,  /* u16: 2 */
    VELUNOR_RECORD_OFF_DISTANCE = 2, /* u16: 68, from byte 4 to the record header */
    VELUNOR_RECORD_OFF_MARKER = 4,   /* u32: 0x0000FFFF */
    VELUNOR_RECORD_OFF_SIZE = 8,     /* u32: whole record size */
    VELUNOR_RECORD_OFF_TIME = 20,    /* 12 bytes: the support library's record time */
    VELUNOR_RECORD_TIME_SIZE = 12,
    VELUNOR_RECORD_OFF_ID = 32,     /* u32: VELUNOR_RECORD_ID */
    VELUNOR_RECORD_OFF_DEVICE = 36, /* u32: 11100 */
    VELUNOR_RECORD_OFF_ONES = 52,   /* 16 bytes: four u32 0xFFFFFFFF */
    VELUNOR_RECORD_ONES_SIZE = 16,
    VELUNOR_RECORD_OFF_TICK = 72,      /* u32: arrival tick of the batch's first frame */
    VELUNOR_RECORD_OFF_COUNT = 76,     /* u32: frame count */
    VELUNOR_RECORD_OFF_FRAMESIZE = 80, /* u32: frame size */
    VELUNOR_RECORD_OFF_KIND = 84,      /* s32: 0 = batch of kind-1 frames, 1 = kind-2 frames */
    VELUNOR_RECORD_OFF_FRAMES = 104,   /* the frames, back to back, as received */
    VELUNOR_RECORD_ID = 3100,
    VELUNOR_FRAME_SIZE = 128, /* the frame length that is batched */
    VELUNOR_KIND1_BATCH = 25,
    VELUNOR_KIND2_BATCH = 5,
    VELUNOR_MAX_RECORD_SIZE = 3308, /* 25 * 128 + 108: a Load buffer of this size always suffices */
    VELUNOR_BATCH_AGE_MS = 1000,    /* a frame this late after its batch's first closes the batch first */
    VELUNOR_STORE_RECORDS = 100     /* records a sensor keeps for Load; a further one is refused */
};

/* A sensor is healthy while its last datagram is younger than this. */
enum { VELUNOR_HEALTHY_MS = 1000 };

/* The network frame, as far as the module reads it. */
enum {
    VELUNOR_FRAME_HEADER_SIZE = 32,
    VELUNOR_FRAME_OFF_KIND = 8,     /* u32: 1 or 2 */
    VELUNOR_FRAME_OFF_CHECKSUM = 26 /* u32: sum over the payload, see docs/host-interface.md */
};

/*
 * The module's settings, read once when it loads: the values below this key of HKEY_USERS (on Linux, of
 * the REGEDIT4 file that VELUNOR_REGISTRY names). Each value is read into a buffer of its size: a longer
 * one is not taken, and a missing one leaves its default. The address is the text up to its first zero
 * byte; the port is little-endian, and the module listens on its low 16 bits.
 */
#define VELUNOR_SETTINGS_KEY ".DEFAULT\\SOFTWARE\\NORVECK\\5817\\Velunor"
#define VELUNOR_SETTING_ADDRESS "Address"
#define VELUNOR_SETTING_PORT "Port"
#define VELUNOR_DEFAULT_ADDRESS "127.0.0.1"
enum { VELUNOR_ADDRESS_SIZE = 16, VELUNOR_PORT_SIZE = 4, VELUNOR_DEFAULT_PORT = 3100 };

/* The ten exported functions, under their plain names. All but GetModuleVersion return 1 or 0. */
VELUNOR_API int VELUNOR_CDECL Startup(unsigned char* pbyStartupRecord, velunor_u32 dwNotifyThreadId,
                                      unsigned int uDataReadyMessage, unsigned int uReplyReadyMessage,
                                      VELUNOR_LOGFN pfnLog, CCriticalParameterTable* pParameterTable);
VELUNOR_API int VELUNOR_CDECL Shutdown(int nIndex);
VELUNOR_API int VELUNOR_CDECL Identify(tagSENSORINFO* pInfo, int nIndex);
VELUNOR_API int VELUNOR_CDECL Load(unsigned char* pbyBuffer, velunor_u32* pdwSize, velunor_u32* pdwTick,
                                   int nIndex);
VELUNOR_API double VELUNOR_CDECL GetModuleVersion(void);
VELUNOR_API int VELUNOR_CDECL SendCommand(int nIndex, int nCommand, char* pszText);
VELUNOR_API int VELUNOR_CDECL RetrieveStatus(unsigned char* pbyBuffer, velunor_u32* pdwA, velunor_u32* pdwB,
                                             int nIndex);
VELUNOR_API int VELUNOR_CDECL RouteMessage(const unsigned char* pbyData, velunor_u32 dwSize,
                                           velunor_u32 dwValue, velunor_u32 dwIgnored, int nIndex);
VELUNOR_API int VELUNOR_CDECL ResetSensor(int nIndex);
VELUNOR_API int VELUNOR_CDECL IsSensorHealthy(int nIndex);

/* The same functions as pointer types, for hosts that load the module with LoadLibraryA or dlopen. */
typedef int(VELUNOR_CDECL* VELUNOR_PFN_STARTUP)(unsigned char*, velunor_u32, unsigned int, unsigned int,
                                                VELUNOR_LOGFN, CCriticalParameterTable*);
typedef int(VELUNOR_CDECL* VELUNOR_PFN_SHUTDOWN)(int);
typedef int(VELUNOR_CDECL* VELUNOR_PFN_IDENTIFY)(tagSENSORINFO*, int);
typedef int(VELUNOR_CDECL* VELUNOR_PFN_LOAD)(unsigned char*, velunor_u32*, velunor_u32*, int);
typedef double(VELUNOR_CDECL* VELUNOR_PFN_GETMODULEVERSION)(void);
typedef int(VELUNOR_CDECL* VELUNOR_PFN_SENDCOMMAND)(int, int, char*);
typedef int(VELUNOR_CDECL* VELUNOR_PFN_RETRIEVESTATUS)(unsigned char*, velunor_u32*, velunor_u32*, int);
typedef int(VELUNOR_CDECL* VELUNOR_PFN_ROUTEMESSAGE)(const unsigned char*, velunor_u32, velunor_u32,
                                                     velunor_u32, int);
typedef int(VELUNOR_CDECL* VELUNOR_PFN_RESETSENSOR)(int);
typedef int(VELUNOR_CDECL* VELUNOR_PFN_ISSENSORHEALTHY)(int);

#ifdef __cplusplus
}
static_assert(sizeof(tagCRITICALPARAMENTRY) == 16, "the host's parameter entry is 16 bytes");
#endif

#endif
