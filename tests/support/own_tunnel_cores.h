#pragma once

// Whether a process named sing-box runs that belongs to the running test: its working directory or its
// command line lies under the test's temporary root (the parent of XDG_DATA_HOME that TestEnvironment
// sets). Other tests running at the same time start cores of their own, which a check by name alone
// would count. Outside a TestEnvironment every sing-box counts. Cores in another network namespace (those
// of the real-core runs) never count: they cannot be this test's, nor hold its loopback ports.
bool anyTunnelCoreOfThisTest();
