/*
 * What a Linux host needs besides <velunor/VelunorVC.h> to write the host's side of the contract by hand:
 * the thread-message calls through which the module's data-ready messages arrive, as libvelunor_posix
 * provides them with the names, values and results of Windows, and the host's parameter table of the
 * support library stand-in (libBrennik). Link -lvelunor_posix -lBrennik (pkg-config velunor-posix).
 *
 * A host's notify thread calls PeekMessageA once (which gives the thread its queue), hands its
 * GetCurrentThreadId to Startup, and then answers each data-ready message with Load until WM_QUIT,
 * which another thread posts with PostThreadMessageA to stop it.
 *
 * On Windows use <windows.h> instead: these are the same calls.
 */
#ifndef VELUNOR_VELUNORPOSIX_H
#define VELUNOR_VELUNORPOSIX_H

#include <stdint.h>

#include <velunor/VelunorVC.h>

#ifdef __cplusplus
#include <velunor/CriticalParameterTable.h>
#endif

/* Windows' names for the types of these calls. DWORD is 32 bits, as on Windows. */
typedef int BOOL;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef void* HWND;
typedef void* HANDLE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT;

/* A thread message. For the data-ready message: message = the number given to Startup, wParam = the
 * sensor index, lParam = 0. */
typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

#define WM_QUIT 0x0012
#define WM_USER 0x0400 /* message numbers from here up are the host's to choose */
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define QS_ALLINPUT 0x04FFu
#define QS_POSTMESSAGE 0x0008u

/* Errors of these calls, as GetLastError gives them. */
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INVALID_THREAD_ID 1444L
#define ERROR_NOT_ENOUGH_QUOTA 1816L

/* Windows refuses more than this many messages in one thread's queue. */
#define VELUNOR_POSIX_QUEUE_LIMIT 10000

#ifdef __cplusplus
extern "C" {
#endif

/* The calling thread's last error. */
DWORD GetLastError(void);
void SetLastError(DWORD dwError);

/* A 32-bit id, unique among the live threads of the process. */
DWORD GetCurrentThreadId(void);

/*
 * A thread owns a message queue once it has called PeekMessageA, GetMessageA or MsgWaitForMultipleObjects.
 * Posting to a thread without a queue fails with ERROR_INVALID_THREAD_ID; to a full queue, with
 * ERROR_NOT_ENOUGH_QUOTA. The queue goes when its thread ends. hWnd must be null in every call.
 */
BOOL PostThreadMessageA(DWORD idThread, UINT uMsg, WPARAM wParam, LPARAM lParam);
BOOL PeekMessageA(LPMSG pMsg, HWND hWnd, UINT uMsgFilterMin, UINT uMsgFilterMax, UINT uRemoveMsg);
/* Waits for a message. Returns 0 for WM_QUIT, -1 on a bad argument, non-zero otherwise. When the posts
 * keep a steady beat of 2 to 100 ms (a module's data-ready messages at a steady frame rate), it wakes
 * shortly before the next is due and watches for it without sleeping, some 100 us a beat, so that the post
 * finds the thread running instead of waking it from an idle core. */
BOOL GetMessageA(LPMSG pMsg, HWND hWnd, UINT uMsgFilterMin, UINT uMsgFilterMax);
/* Only the form that waits for the calling thread's queue alone: nCount 0, pHandles null. WAIT_OBJECT_0
 * when a message waits, WAIT_TIMEOUT when dwMilliseconds passed first. */
DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL bWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask);

#ifdef __cplusplus
}
#endif

#endif
