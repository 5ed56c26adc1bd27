# What a build of KVEdevice may export, and nothing else: the C functions of the public headers, the
# C++ functions for host tools and the exported classes (KVE_EXPORT). A family that exports a class adds it here.
set(KVE_EXPORTED_FUNCTIONS
  DeviceLib_Initialize DeviceLib_GetDevices DeviceLib_FreeDevices DeviceLib_SetCallback
  DeviceLib_Read DeviceLib_Write DeviceLib_SendCommand
  Sequencer_Initialize Sequencer_NewSequence Sequencer_StartSequence Sequencer_StopSequence
  Sequencer_ResumeSequence Sequencer_DeleteSequence Sequencer_StopDevice)
# C++ functions for host tools, by their qualified names: the unopened interfaces
# (include/kvedevice/UnopenedInterfaces.h) and, for the project's own tools only (include/kvetools/,
# not installed), the calling thread's last failure cause.
set(KVE_EXPORTED_TOOL_FUNCTIONS
  kve::UnopenedInterfaces
  kve::LastFailureCause)
set(KVE_EXPORTED_CLASSES
  DeviceLib DeviceLibFactory
  HIDLibBase HIDLib HidInfoList
  KVECmdLibBase
  RQ4Lib
  Z5LibBase Z5Lib
  Sequence Sequencer)

# KVE_EXPORT_ALLOWED: a demangled name is allowed when it matches this (the name is what stands
# before its parameter list): a member of an exported class, or its type information, virtual
# table or thunks.
list(JOIN KVE_EXPORTED_CLASSES "|" classes)
list(JOIN KVE_EXPORTED_FUNCTIONS "|" functions)
list(JOIN KVE_EXPORTED_TOOL_FUNCTIONS "|" toolFunctions)
set(KVE_EXPORT_ALLOWED
  "^((${functions})|(${toolFunctions})|((typeinfo|typeinfo name|vtable|VTT|construction vtable|guard variable) for |(virtual|non-virtual) thunk to )?(${classes})(::.*)?)$")
