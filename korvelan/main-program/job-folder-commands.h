// The Job menu's commands on one job that leave its options as they are, but for the swap
// (declared with the frame's common part, defined in job-folder-commands.cpp):
// - Open Left/Right Folder in Explorer, for the current job: a local side that is not encrypted
//   is opened with the opener; any other side goes to krexplorer, which lies beside the running
//   program and gets the side's connection (KrConnOptsListToText) in its environment variable
//   KR_CONN and the bare argument "/conn=": the connection holds the stored password, and a
//   command line is readable by every user of the machine.
// - Swap Job Sides, Logs on Left/Right Side (the side's newest job log opened with the opener)
//   and List of Changes (the last analysis's planned actions written into a job log of their
//   own), each for the single selected job that is not busy.
// Each refusal writes one line to the main log and shows nothing; a failure to start a program
// is shown in an error box owned by the main window.
//
// Threads: the UI thread only.
#pragma once

namespace NER {

constexpr int kCmdOpenJobLeft = 1313;
constexpr int kCmdOpenJobRight = 1314;
constexpr int kCmdJobListOfChanges = 32513;
constexpr int kCmdJobOpenLogLeft = 32515;
constexpr int kCmdJobOpenLogRight = 32516;
constexpr int kCmdJobSwapSides = 32522;

} // namespace NER

using NER::kCmdJobListOfChanges;
using NER::kCmdJobOpenLogLeft;
using NER::kCmdJobOpenLogRight;
using NER::kCmdJobSwapSides;
using NER::kCmdOpenJobLeft;
using NER::kCmdOpenJobRight;
