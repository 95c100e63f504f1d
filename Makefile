# The only entry a user needs. Every target first installs what is missing.
NPROC   := $(shell nproc)
RELEASE ?= build/release
TESTDIR ?= build/test
TSANDIR ?= $(TESTDIR)-tsan
# JOBS=n caps the parallel compiles of a build folder when it is first configured.
JOBFLAG := $(if $(JOBS),-DKR_COMPILE_JOBS=$(JOBS))
# The suites whose promise is thread safety also run under ThreadSanitizer. The log's suites are
# named so that the log-off ones stay out ("$$" is the end of a suite name for the build's file
# choice).
TSAN_TESTS ?= ^(Ref|SyncTreeProgress|SyncTreePause|Lock|StopControl|Sinks|RunDriver|LocalRun|Thread|Event|Mutex|SharedMemory|NamedMutex|NamedEvent|TlsSlots|Impersonation|ProcessPrivileges|Registry|ProtectTest|ServiceHostPortable|ThreadPathVariables|PathVariablesProcessTable|Log($$|[.CHO]|on)|Logoff|PendingIo|WinFileSysMonitor|FsOIDCache|VolumeSnapshots|SyncWorkers|SleepInhibit|JobGuards|MappedDiskTable|FileMonitor|KrFsChangeList|AutoRuns|ApplyChanges|Worker|TwoPrograms|SharedRunState|MountTable|PowerEvents|SocketConnect|TlsLayer|TlsServer|ListenSocket|ServerTree|ServerTxn|EffectiveProxy|UdpSocket|ServerSleep|AccessLog|ReplyHold|UserCheck|ServerDaemonize|StatFanOut|ServerAuth|KrServerProgram|Sessions|CommitQueue|CommitBatchRun|OAuth2Consent|ScanReadAhead|SyncLocal|S3Backend|DiskQuotaManager|UnnamedCopyRun|GDriveThreads|WebUiSettingsCopy|RelayReadAhead|ReceiverFallback|DropboxHashWorker|BoxTransport|KrPipedMd5|GuiThreads|CallQueue|MessageFilter|UIWindowIdentity|GuiDpi|AtspiBridge|AtspiWithoutBus|AtspiElements|LauncherEntry)

.PHONY: all deps test demo demo-gui format bench clean install

all: deps-build
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE)

deps:
	@tools/install-deps

# A test that hangs fails after twenty minutes instead of holding the whole run. The leak
# suppressions reach every test through ctest's own environment. Both builds carry line tables
# only as their debug information (all a sanitizer's report and a backtrace need, and half the
# disk of full descriptions), the ThreadSanitizer build only the files of the suites it runs.
test: deps
	cmake -S . -B $(TESTDIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKR_SANITIZE=ON -DKR_TEST_FILES_O0=ON $(JOBFLAG) \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
	cmake --build $(TESTDIR)
	cd $(TESTDIR) && LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan-suppressions.txt \
	  ctest --output-on-failure --timeout 1200 -j$(NPROC)
	cmake -S . -B $(TSANDIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKR_TSAN=ON -DKR_TEST_FILES_O0=ON $(JOBFLAG) \
	  -DKR_TSAN_TESTS='$(TSAN_TESTS)' -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
	cmake --build $(TSANDIR) --target ner_platform_tests ner_portable_tests ner_krfilesys_tests ner_synclib_tests krserver_tests \
	  ner_platform_gui_tests ner_windows_gui_tests korvelan_tests
	cd $(TSANDIR) && TSAN_OPTIONS=suppressions=$(CURDIR)/tools/tsan-suppressions.txt ctest -R '$(TSAN_TESTS)' --output-on-failure --timeout 1200 --no-tests=ignore -j$(NPROC)

# Only what the build and the sample job need: the tests' peers come with make test.
.PHONY: deps-build
deps-build:
	@tools/install-deps build

# The sample job: krcli (release build) synchronises two local folders under build/demo/.
demo: deps-build
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release $(JOBFLAG)
	cmake --build $(RELEASE) --target krcli
	tools/demo $(RELEASE)/krcli/krcli build/demo

# The window layer's demo scenes and the window programs' (SCENE=<name> for one), under xvfb-run
# without a display; only what the build and the scenes need is installed.
.PHONY: deps-gui
deps-gui:
	@tools/install-deps gui

demo-gui: deps-gui
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release $(JOBFLAG)
	cmake --build $(RELEASE) --target kr-gui-demo korvelan krexplorer krcli kr-runner
	tools/demo-gui $(RELEASE) $(SCENE)

# kr-server, krcli, krfstool, the window programs (korvelan, krexplorer, runpad, kr-runner) and
# their resources, their launchers in share/applications with their icons in share/icons, the web
# UI and the server's systemd unit under PREFIX (below DESTDIR when one is given).
PREFIX ?= /usr/local
install: deps-build
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release $(JOBFLAG)
	cmake --build $(RELEASE) --target kr-server krcli krfstool korvelan krexplorer runpad kr-runner
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE) --prefix "$(PREFIX)"

format:
	git ls-files -co --exclude-standard '*.cpp' '*.h' | xargs -r clang-format -i

bench: deps
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_BUILD_BENCH=ON
	cmake --build $(RELEASE) --target run-bench

clean:
	rm -rf build
