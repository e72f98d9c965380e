# The top of the CPAN distribution (make dist): the module in Response/,
# beside the library's sources it compiles (include/, lib/), the data its
# tests read (tests/data/) and the README its examples come from, laid out
# as in the source tree.  Response/ builds into its own blib (its tests and
# scripts look there), from which this level installs.
use 5.022;
use strict;
use warnings;
use ExtUtils::MakeMaker;

my %meta = do './Response/metadata.inc';
$meta{$_} = "Response/$meta{$_}" for qw(VERSION_FROM ABSTRACT_FROM);
WriteMakefile(
    %meta,
    DIR          => ['Response'],
    PMLIBDIRS    => [],
    PM           => {},
    MAN1PODS     => {},
    MAN3PODS     => {},
    EXE_FILES    => [],
    INST_LIB     => 'Response/blib/lib',
    INST_ARCHLIB => 'Response/blib/arch',
    INST_BIN     => 'Response/blib/bin',
    INST_SCRIPT  => 'Response/blib/script',
    INST_MAN1DIR => 'Response/blib/man1',
    INST_MAN3DIR => 'Response/blib/man3',
);
