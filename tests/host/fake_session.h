// SPDX-License-Identifier: MIT
#pragma once
// Counters of the fake session windows (fake_session.cpp).
int FakeArmCount();
int FakeBuildSteps();
int FakeDiscardAllCount();
void FakeFailHandOver(bool fail);
// Counters back to 0, hand-overs succeed, no window known (between tests).
void FakeReset();
