use 5.022;
use strict;
use warnings;
use Config;
use File::Basename qw(dirname);
use File::Spec;
use ExtUtils::MakeMaker;

# The module links the response library in one of three ways:
#  - RESPONSE_BUILD=DIR: the static libresponse.a of a CMake build tree
#    (what the top-level Makefile does), with the flags of its
#    response-uninstalled.pc;
#  - RESPONSE_LIBRARY=pkg-config: an installed library that pkg-config
#    finds (the shared one);
#  - otherwise the library's sources in ../lib (a CPAN distribution bundles
#    them, laid out as in the source tree), compiled here into
#    bundled/libresponse.a.
# A static library is MYEXTLIB; what it needs (its -l flags, the C++ runtime
# among them) must come after it on the link line (the linker runs with
# --as-needed), and the unversioned libstdc++.so lives in the compiler's own
# directory, where MakeMaker would not look for it.
my $cxx = $ENV{CXX} // 'g++';
my $mode = defined $ENV{RESPONSE_BUILD} ? 'build' : ($ENV{RESPONSE_LIBRARY} // 'bundled');
die "Makefile.PL: RESPONSE_LIBRARY must be pkg-config or bundled, not '$mode'\n"
    unless $mode =~ /^(?:build|pkg-config|bundled)$/;
my $build = $mode eq 'build' ? File::Spec->rel2abs($ENV{RESPONSE_BUILD}) : undef;

# The library's pkg-config file: the build tree's response-uninstalled.pc,
# or the installed response.pc.
sub pkg_config {
    my ($args) = @_;
    local $ENV{PKG_CONFIG_PATH} = $build if defined $build;
    my $out = `pkg-config $args response 2>/dev/null`;
    die "Makefile.PL: pkg-config $args response failed; "
        . ($build ? "build the library first (make lib)\n" : "install the response library or set PKG_CONFIG_PATH\n") if $?;
    chomp $out;
    return $out;
}

# The variables of the library's pkg-config template: the C++ standard its
# sources need, the libraries a static link needs.
sub pc_template {
    my %v;
    open my $fh, '<', '../cmake/response.pc.in' or die "Makefile.PL: ../cmake/response.pc.in: $!\n";
    while (<$fh>) { $v{$1} = $2 if /^([\w.]+)\s*[:=]\s*(.*?)\s*$/ }
    return \%v;
}

my ($std, $sanitize, $cflags, $libs, $archive, @lib_objects, %lib_rules);
if ($mode eq 'bundled') {
    my $pc = pc_template();
    my @sources = sort glob '../lib/*/*.cpp';
    die "Makefile.PL: no library sources in ../lib; set RESPONSE_BUILD or RESPONSE_LIBRARY=pkg-config\n"
        unless @sources;
    ($std, $sanitize) = ($pc->{cxxstd}, '');
    # Its dependencies' headers and libraries are in the compiler's paths.
    ($cflags, $libs) = ('-I../include', "$pc->{'Libs.private'} $pc->{correct_libs}");
    $archive = 'bundled/libresponse$(LIB_EXT)';
    for my $src (@sources) {
        my ($dir, $name) = $src =~ m{^\.\./lib/(\w+)/(\w+)\.cpp$} or die "Makefile.PL: odd source name $src\n";
        my $obj = "bundled/${dir}_$name\$(OBJ_EXT)";
        push @lib_objects, $obj;
        $lib_rules{$obj} = $src;
    }
} elsif ($mode eq 'build') {
    $archive = "$build/libresponse.a";
    warn "Makefile.PL: $archive does not exist yet; build the library first (make lib)\n" unless -f $archive;
    $std = pkg_config('--variable=cxxstd');
    # A sanitizer build of the library (make test-sanitize) is compiled and
    # linked with its sanitizers; the glue then is too, and perl runs it
    # with the sanitizer's runtime preloaded.
    $sanitize = pkg_config('--variable=sanitize');
    $cflags = pkg_config('--cflags');
    $libs = join ' ', (grep { $_ ne '-lresponse' && !/^-L/ } split ' ', pkg_config('--static --libs')),
        pkg_config('--variable=correct_libs');
} else {
    ($std, $sanitize, $cflags, $libs) = (pkg_config('--variable=cxxstd'), '', pkg_config('--cflags'), pkg_config('--libs'));
}
my $stdcxx = `$cxx -print-file-name=libstdc++.so`;
chomp $stdcxx;
my $stdcxx_dir = ($stdcxx && $stdcxx =~ m{/}) ? dirname($stdcxx) : '';
my $perl_inc = File::Spec->catdir($Config{archlibexp}, 'CORE');
# Warnings and code generation shared by the glue and the bundled library.
my $cxxflags = "$std -Wall -Wextra -fvisibility=hidden -fvisibility-inlines-hidden -ffp-contract=off";
my $public_headers = join ' ', sort glob '../include/*.h';
my $lib_headers = join ' ', sort glob '../lib/*/*.hpp';

my @exe = -f 'bin/respeval' ? ('bin/respeval') : ();

WriteMakefile(
    do './metadata.inc',
    CC               => $cxx,
    # Perl's headers as system headers: their own warnings are not ours.
    CCFLAGS          => "$Config{ccflags} $cxxflags" . ($sanitize ? " $sanitize -fno-omit-frame-pointer" : ''),
    INC              => "$cflags -isystem $perl_inc",
    OBJECT           => 'Response$(OBJ_EXT) inventory$(OBJ_EXT) correct$(OBJ_EXT)',
    ($archive ? (MYEXTLIB => $archive) : ()),
    LIBS             => [ ($stdcxx_dir ? "-L$stdcxx_dir " : '') . $libs ],
    # Only boot_Response leaves the shared object, whatever the archive holds.
    dynamic_lib      => { OTHERLDFLAGS => '-Wl,--version-script=Response.map' . ($sanitize ? " $sanitize" : '') },
    depend           => { 'Response$(OBJ_EXT)' => "response_perl.hpp $public_headers",
                          'inventory$(OBJ_EXT)' => "response_perl.hpp $public_headers",
                          'correct$(OBJ_EXT)' => "response_perl.hpp $public_headers",
                          '$(INST_DYNAMIC)' => 'Response.map' },
    EXE_FILES        => \@exe,
    clean            => { FILES => 't/tmp-* bundled' },
);

sub MY::postamble {
    return <<"EOT" if $mode eq 'build';
# The archive is built by CMake, not by this Makefile.
$archive:
\t\@echo "$archive is missing: build the library first (make lib at the top)" >&2; false
EOT
    return '' unless $mode eq 'bundled';
    # The bundled library, compiled as CMake compiles it (RelWithDebInfo).
    my $text = "RESPONSE_CXXFLAGS = -O2 -g -DNDEBUG -fPIC $cxxflags -I../lib $cflags\n\n"
             . "$archive: @lib_objects\n\t\$(RM_F) \$@\n\t\$(FULL_AR) cr \$@ @lib_objects\n\t\$(RANLIB) \$@\n\n";
    for my $obj (@lib_objects) {
        $text .= "$obj: $lib_rules{$obj} $public_headers $lib_headers\n\t\$(NOECHO) \$(MKPATH) bundled\n"
               . "\t$cxx \$(RESPONSE_CXXFLAGS) -c $lib_rules{$obj} -o \$@\n\n";
    }
    return $text;
}

# The -L above is for MakeMaker's library search only: the compiler driver
# finds libstdc++ by itself, so no run path goes into the shared object.
package MY;
sub dynamic_lib {
    my $text = shift->SUPER::dynamic_lib(@_);
    $text =~ s/LD_RUN_PATH="\$\(LD_RUN_PATH\)" //g;
    return $text;
}
