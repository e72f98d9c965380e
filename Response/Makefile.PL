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

# Compile and link flags come from the library's pkg-config file in the
# build directory (response-uninstalled.pc).  The archive itself is
# MYEXTLIB; what it needs (its -l flags, the C++ runtime among them) must
# come after it on the link line (the linker runs with --as-needed), and
# the unversioned libstdc++.so lives in the compiler's own directory, where
# MakeMaker would not look for it.
my $cxx = $ENV{CXX} // 'g++';
sub pkg_config {
    my ($args) = @_;
    my $out = `PKG_CONFIG_PATH='$build' pkg-config $args response 2>/dev/null`;
    die "Makefile.PL: pkg-config $args response failed; build the library first (make lib)\n" if $?;
    chomp $out;
    return $out;
}
my $std = pkg_config('--variable=cxxstd');
# A sanitizer build of the library (make test-sanitize) is compiled and
# linked with its sanitizers; the glue then is too, and perl runs it with
# the sanitizer's runtime preloaded.
my $sanitize = pkg_config('--variable=sanitize');
my $cflags = pkg_config('--cflags');
my $libs = join ' ', grep { $_ ne '-lresponse' && !/^-L/ } split ' ', pkg_config('--static --libs');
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
    CCFLAGS          => "$Config{ccflags} $std -Wall -Wextra -fvisibility=hidden "
                      . "-fvisibility-inlines-hidden -ffp-contract=off"
                      . ($sanitize ? " $sanitize -fno-omit-frame-pointer" : ''),
    INC              => "$cflags -isystem $perl_inc",
    OBJECT           => 'Response$(OBJ_EXT) inventory$(OBJ_EXT)',
    MYEXTLIB         => $archive,
    LIBS             => [ ($stdcxx_dir ? "-L$stdcxx_dir " : '') . $libs ],
    # Only boot_Response leaves the shared object, whatever the archive holds.
    dynamic_lib      => { OTHERLDFLAGS => '-Wl,--version-script=Response.map' . ($sanitize ? " $sanitize" : '') },
    depend           => { 'Response$(OBJ_EXT)' => 'response_perl.hpp ../include/response.h ../include/elog.h',
                          'inventory$(OBJ_EXT)' => 'response_perl.hpp ../include/inventory.h ../include/response.h ../include/elog.h',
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
