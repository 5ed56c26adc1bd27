/*
 * KVEdevice sequencer interface: timed command sequences played on the library's step thread.
 * C-compatible (C11 or later, or C++).
 *
 * A sequence sends one template (a chunk stream, as for DeviceLib_Write) to one device at every
 * step, every 100 ms. Before each step, bytes of the template are overwritten from the next slice
 * of a data block as the instruction block says:
 *
 *   instructions[0]                stride: data bytes per step
 *   instructions[1 + 2k]           pair k: template offset to overwrite (0 to 255)
 *   instructions[2 + 2k]           pair k: data offset within the step's slice (0 to 255)
 *
 * A pass is data size / stride steps (one step when the stride is 0, the instruction block is empty
 * or the data holds less than one stride). The repeat count's low byte is the number of passes,
 * 255 repeats forever; 0 plays one pass. The completion callback hears the sequence's id at the end
 * of every pass, on the step thread, before that pass's last write. It may call the Sequencer_*
 * and DeviceLib_* functions, firmware writes included (a firmware write stops the device's
 * sequences; the step's write is then not sent). No host call waits for a step's pauses: stopping,
 * deleting or replacing a sequence ends its write under way at its next pause chunk, and
 * Sequencer_StopDevice returns once such a write to the device has ended.
 *
 * Sequences are kept by name (a new sequence replaces the one of the same name), ten at most, and
 * start as soon as they are added. Templates that carry a firmware chunk (DLTID_CNXTFWFILENAME for
 * DLLIB_RQ4; DLTID_KVFWFILENAME or DLTID_KVFWFILENAMELEGACY for DLLIB_KVE) are refused.
 *
 * Threads: every function may be called from any host thread, and from the completion callback.
 * Each takes the sequencer's lock only briefly: the step thread prepares a step under it and sends
 * it (DeviceLib_Write) and calls the completion callback without it, so no call waits for a step,
 * except Sequencer_StopDevice for a write to that device under way (one transfer, never its pauses).
 */
#ifndef KVEDEVICE_SEQUENCER_H
#define KVEDEVICE_SEQUENCER_H

#include "DeviceLib.h"

/* ---- Result codes (the negative values as unsigned 32-bit) -------------------------------------- */
#define SEQ_OK 0x00000000u
#define SEQ_ERR_EMPTY 0xFFFFFFFFu       /* -1: there are no sequences */
#define SEQ_ERR_FULL 0xFFFFFFFEu        /* -2: all ten entries are in use */
#define SEQ_ERR_FIRMWARE 0xFFFFFFFDu    /* -3: the template carries a firmware chunk */
#define SEQ_ERR_NOT_FOUND 0xFFFFFFFCu   /* -4: no sequence has that id */
#define SEQ_ERR_NOT_RUNNING 0xFFFFFFFBu /* -5: the sequence is stopped */
#define SEQ_ERR_RUNNING 0xFFFFFFFAu     /* -6: the sequence is running */
#define SEQ_ERR_NO_THREAD 0xFFFFFFF9u   /* -7: the step thread could not be started */

#define SEQUENCER_MAX_SEQUENCES 10
#define SEQUENCER_STEP_PERIOD_MS 100u

/* Completion callback: the id of the sequence whose pass ended. */
typedef void (*SequencerCallback)(uint32_t id);

/* Stores the completion callback for every sequence, then starts the step thread (once per
 * process; later calls start nothing). Returns SEQ_ERR_EMPTY while no sequence exists (the thread is
 * started and the callback stored all the same), SEQ_ERR_NO_THREAD when the thread could not be
 * started (a later call tries again), else SEQ_OK. */
DL_EXTERN_C DEVICELIB_API uint32_t Sequencer_Initialize(SequencerCallback callback);

/* Copies the name and the three blocks, adds the sequence and starts it. Returns its id, or
 * SEQ_ERR_FULL or SEQ_ERR_FIRMWARE (nothing is added). */
DL_EXTERN_C DEVICELIB_API uint32_t Sequencer_NewSequence(const char* name, uint32_t handle,
                                                         uint32_t libType, uint32_t repeatCount,
                                                         const uint8_t* templateBytes,
                                                         uint32_t templateSize,
                                                         const uint8_t* instructions,
                                                         uint32_t instructionsSize,
                                                         const uint8_t* data, uint32_t dataSize);

/* From its first step and first pass. SEQ_ERR_NOT_FOUND, SEQ_ERR_RUNNING or SEQ_OK. */
DL_EXTERN_C DEVICELIB_API uint32_t Sequencer_StartSequence(uint32_t id);
/* SEQ_ERR_NOT_FOUND, SEQ_ERR_NOT_RUNNING or SEQ_OK. */
DL_EXTERN_C DEVICELIB_API uint32_t Sequencer_StopSequence(uint32_t id);
/* From where it stopped. SEQ_ERR_NOT_FOUND, SEQ_ERR_RUNNING or SEQ_OK. */
DL_EXTERN_C DEVICELIB_API uint32_t Sequencer_ResumeSequence(uint32_t id);
/* SEQ_ERR_NOT_FOUND or SEQ_OK. */
DL_EXTERN_C DEVICELIB_API uint32_t Sequencer_DeleteSequence(uint32_t id);
/* Stops every sequence of the device with this handle; a write of one of them under way ends at its
 * next pause chunk, and the call returns once it has ended (at once from the step thread), so
 * nothing more reaches the device from its sequences. SEQ_ERR_EMPTY when there are no sequences,
 * else SEQ_OK. */
DL_EXTERN_C DEVICELIB_API uint32_t Sequencer_StopDevice(uint32_t handle);

#endif /* KVEDEVICE_SEQUENCER_H */
