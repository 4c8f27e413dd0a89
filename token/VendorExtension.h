/* The token vendor's additions to PKCS#11, shared by the application and the simulated module.
 *
 * Besides the standard C_GetFunctionList, the vendor module exports E_GetAuxFunctionList, which
 * hands out a second function list laid out like the standard one: a version, then function
 * pointers in the platform's natural alignment. Only its third entry is used by the application.
 */
#ifndef NORVANE_VENDOR_EXTENSION_H
#define NORVANE_VENDOR_EXTENSION_H

#include <p11-kit/pkcs11.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Name of the provider key container an object belongs to: an 8-bit string, not terminated.
 * Certificates, public keys and private keys of one key pair carry the same name. */
#define CKA_CONTAINER_NAME 0x80455053UL

/* The PIN status record that E_GetPinStatus fills. */
enum {
    NORVANE_PIN_STATUS_SIZE = 8,
    NORVANE_PIN_STATUS_SO_MAX = 0,   /* SO PIN: maximum tries */
    NORVANE_PIN_STATUS_SO_LEFT = 1,  /* SO PIN: tries left, 0 = locked */
    NORVANE_PIN_STATUS_USER_MAX = 2, /* user PIN: maximum tries */
    NORVANE_PIN_STATUS_USER_LEFT = 3 /* user PIN: tries left, 0 = locked */
};

typedef CK_RV (*E_GetModuleInfo_t)(CK_INFO_PTR info);
typedef CK_RV (*E_GetSlotCount_t)(CK_ULONG_PTR count);
typedef CK_RV (*E_GetPinStatus_t)(CK_SLOT_ID slot, unsigned char record[NORVANE_PIN_STATUS_SIZE]);

typedef struct E_AUX_FUNCTION_LIST {
    CK_VERSION version;
    E_GetModuleInfo_t E_GetModuleInfo; /* same as C_GetInfo, callable before C_Initialize */
    E_GetSlotCount_t E_GetSlotCount;   /* number of readers, with or without a token */
    E_GetPinStatus_t E_GetPinStatus;   /* tries left of the SO and the user PIN */
} E_AUX_FUNCTION_LIST;

typedef E_AUX_FUNCTION_LIST* E_AUX_FUNCTION_LIST_PTR;
typedef E_AUX_FUNCTION_LIST_PTR* E_AUX_FUNCTION_LIST_PTR_PTR;
typedef CK_RV (*E_GetAuxFunctionList_t)(E_AUX_FUNCTION_LIST_PTR_PTR list);

/* File name under which the application loads the module (the loader's ordinary search). */
#define NORVANE_MODULE_FILE_NAME "libnorvane_dov11_v1.so"

#ifdef __cplusplus
}
#endif

#endif
