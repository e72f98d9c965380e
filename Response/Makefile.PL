use 5.022;
use strict;
use warnings;
use Config;
use File::Basename qw(dirname);
use File::Spec;
use ExtUtils::MakeMaker;

# The response library is built by CMake (see the top-level Makefile) into
# $RESPONSE_BUILD, by default ../build, as the static, position-independent
# libresponse.a.
my $build = File::Spec->rel2abs($ENV{RESPONSE_BUILD} // '../build');
my $archive = "$build/libresponse.a";
warn "Makefile.PL: $archive does not exist yet; build the library first (make lib)\n"
    unless -f $archive;

# The glue is C++.  -lstdc++ must come after the archive on the link line
# (the linker runs with --as-needed); the unversioned libstdc++.so lives in
# the compiler's own directory, where MakeMaker would not look for it.
my $cxx = $ENV{CXX} // 'g++';
my $stdcxx = `$cxx -print-file-name=libstdc++.so`;
chomp $stdcxx;
my $stdcxx_dir = ($stdcxx && $stdcxx =~ m{/}) ? dirname($stdcxx) : '';
my $perl_inc = File::Spec->catdir($Config{archlibexp}, 'CORE');

my @exe = -f 'bin/respeval' ? ('bin/respeval') : ();

WriteMakefile(
    NAME             => 'Response',
    VERSION_FROM     => 'lib/Response.pm',
    ABSTRACT_FROM    => 'lib/Response.pm',
    AUTHOR           => 'The Response project',
    LICENSE          => 'perl_5',
    MIN_PERL_VERSION => '5.022',
    CONFIGURE_REQUIRES => { 'ExtUtils::MakeMaker' => 0 },
    TEST_REQUIRES    => { 'Test::More' => '0.88', 'File::Temp' => 0 },
    PREREQ_PM        => { 'XSLoader' => 0 },
    CC               => $cxx,
    # Perl's headers as system headers: their own warnings are not ours.
    CCFLAGS          => "$Config{ccflags} -std=c++20 -Wall -Wextra -fvisibility=hidden "
                      . "-fvisibility-inlines-hidden -ffp-contract=off",
    INC              => "-I../include -isystem $perl_inc",
    OBJECT           => 'Response$(OBJ_EXT)',
    MYEXTLIB         => $archive,
    LIBS             => [ ($stdcxx_dir ? "-L$stdcxx_dir " : '') . '-lpugixml -lz -lstdc++' ],
    # Only boot_Response leaves the shared object, whatever the archive holds.
    dynamic_lib      => { OTHERLDFLAGS => '-Wl,--version-script=Response.map' },
    depend           => { 'Response$(OBJ_EXT)' => 'response_perl.hpp ../include/response.h ../include/elog.h',
                          '$(INST_DYNAMIC)' => 'Response.map' },
    EXE_FILES        => \@exe,
    clean            => { FILES => 't/tmp-*' },
    META_MERGE       => { 'meta-spec' => { version => 2 }, dynamic_config => 1 },
);

# The archive is built by CMake, not by this Makefile.
sub MY::postamble {
    return <<"EOT";
$archive:
\t\@echo "$archive is missing: build the library first (make lib at the top)" >&2; false
EOT
}

# The -L above is for MakeMaker's library search only: the compiler driver
# finds libstdc++ by itself, so no run path goes into the shared object.
package MY;
sub dynamic_lib {
    my $text = shift->SUPER::dynamic_lib(@_);
    $text =~ s/LD_RUN_PATH="\$\(LD_RUN_PATH\)" //g;
    return $text;
}
