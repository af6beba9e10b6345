#pragma once
// Counters of the fake session windows (fake_session.cpp).
int FakeArmCount();
int FakeBuildSteps();
int FakeDiscardAllCount();
void FakeFailHandOver(bool fail);
