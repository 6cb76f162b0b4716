/*
 * Builds program images (a slot, header words, operand groups and a command list) and hands them
 * to a driver. For each image StorePrograms calls BeginProgram, then SetProgramOperands when the
 * image has operands, then AddCommand once per command, then StoreProgram.
 */
#include "core/kernelprog.h"

#include <algorithm>

#include "core/zqdrvclass.h"

namespace zq {

TProgramImage ProgramHead(std::uint32_t Slot, std::uint32_t Words, std::uint32_t Flag,
                          std::initializer_list<TProgramOperand> Groups, bool HasOperands) {
  TProgramImage p;
  p.Slot = Slot;
  // Words goes into both P1 and P2.
  p.P1 = Words;
  p.P2 = Words;
  p.P3 = Flag;
  p.HasOperands = HasOperands;
  // Groups beyond kProgramOperands are dropped, so five groups with a limit of four store the
  // first four.
  std::copy_n(Groups.begin(), std::min<std::size_t>(Groups.size(), kProgramOperands), p.Operands);
  return p;
}

TProgramImage ProgramOf(std::uint32_t Slot, std::uint32_t Words, std::uint32_t Flag,
                        std::initializer_list<TProgramOperand> Groups, std::span<const TProgCommand> Commands,
                        bool HasOperands) {
  TProgramImage p = ProgramHead(Slot, Words, Flag, Groups, HasOperands);
  AddCommands(p, Commands);
  return p;
}

void AddCommands(TProgramImage& Program, std::span<const TProgCommand> Commands) {
  // Appends rather than replaces, so repeated calls build one list.
  Program.Commands.insert(Program.Commands.end(), Commands.begin(), Commands.end());
}

void StorePrograms(TZqDriverClass& Driver, std::span<const TProgramImage> Programs) {
  for (const TProgramImage& p : Programs) {
    Driver.BeginProgram(p.P1, p.P2, p.P3);
    if (p.HasOperands) Driver.SetProgramOperands(p.Operands);
    for (const TProgCommand& c : p.Commands) Driver.AddCommand(c.A, c.Op, c.P, c.Q);
    // The slot is given only here, after the commands.
    Driver.StoreProgram(p.Slot);
  }
}

}  // namespace zq
