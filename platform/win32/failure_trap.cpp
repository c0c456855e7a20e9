// The failure trap on Windows: a vectored exception handler sees a failing
// instruction before any frame handler, with the machine state to resume it.
#include <windows.h>

#include "platform/failure_host.h"
#include "platform/failure_signals.h"

// Set by the MinGW linker at the image's DOS header, where the image is loaded.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace velm::platform {

namespace {

PVOID gHandler = nullptr;

LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD& record = *info->ExceptionRecord;
  CONTEXT& context = *info->ContextRecord;
  const auto pc = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
  HostFailure failure;
  failure.address = ImageOffset(record.ExceptionAddress);
  switch (record.ExceptionCode) {
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW: {
      failure.code = kDivisionByZero;
      const FaultInstructionInfo insn = ClassifyFaultInstruction(reinterpret_cast<const std::uint8_t*>(pc), 15);
      failure.instruction = insn.kind;
      failure.instructionLength = insn.length;
      failure.canResume = insn.kind == FaultInstruction::IntegerDivide;
      break;
    }
    case EXCEPTION_FLT_OVERFLOW:
      failure.code = kFloatOverflow;
      failure.coprocessor = true;
      break;
    case EXCEPTION_FLT_UNDERFLOW:
      failure.code = kFloatUnderflow;
      failure.coprocessor = true;
      break;
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_STACK_CHECK:
      failure.code = kInvalidFloatOperation;
      failure.coprocessor = true;
      break;
    case EXCEPTION_STACK_OVERFLOW:
      failure.code = kStackOverflow;
      break;
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: {
      ULONG_PTR low = 0, high = 0;
      ::GetCurrentThreadStackLimits(&low, &high);
      const std::uintptr_t fault = record.NumberParameters >= 2 ? record.ExceptionInformation[1] : 0;
      failure.code = LooksLikeStackOverflow(fault, context.Rsp, low, high) ? kStackOverflow : kInvalidPointer;
      break;
    }
    default:
      // C++ exceptions and the debugger's own go their usual way.
      return EXCEPTION_CONTINUE_SEARCH;
  }
  const std::uint32_t before = failure.address;
  if (detail::DispatchFailure(failure)) {
    context.Rip += failure.address - before;
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

namespace detail {

bool InstallHostTrap() {
  // Room for the handler when the stack has run out.
  ULONG reserve = 64 * 1024;
  ::SetThreadStackGuarantee(&reserve);
  gHandler = ::AddVectoredExceptionHandler(1, OnException);
  return gHandler != nullptr;
}

void RemoveHostTrap() {
  if (gHandler != nullptr) ::RemoveVectoredExceptionHandler(gHandler);
  gHandler = nullptr;
}

std::uintptr_t ImageBase() { return reinterpret_cast<std::uintptr_t>(&__ImageBase); }

}  // namespace detail

}  // namespace velm::platform
