package RespTest;

# Helpers shared by the tests: the data files, JSON fixtures written into a
# temporary directory, and hand-built records for cases no response file can
# produce (NaN entries, negative counts, null pointers, unknown type codes).

use strict;
use warnings;
use Exporter 'import';
use Cwd ();
use File::Basename ();
use File::Find ();
use File::Path ();
use File::Temp ();

our @EXPORT_OK = qw(
    test_data shared_data data_files
    tmpdir write_file json_file load_stages stage_of
    forge buffer complex_array double_array cstring
    paz_record fir_record fap_record fap2_record group_record response_record
    croaked run_respeval
);

# ------------------------------------------------------------ data files

# The top of the source tree (through the links of a copy of the module).
sub _top {
    require FindBin;
    return File::Basename::dirname(Cwd::realpath("$FindBin::Bin/../../tests"));
}

# The project's own data files.
sub test_data { return _top() . '/tests/data' }

# The shared collection of real files: where it lies is the one line of
# tests/shared_data.txt (the C++ tests read it too), from the top of the
# tree.  Undef in a distribution, which ships tests/data alone.
sub shared_data {
    my $list = _top() . '/tests/shared_data.txt';
    return undef unless -e $list;
    open my $fh, '<', $list or die "$list: $!";
    my ($rel) = grep { /\S/ && !/^#/ } <$fh>;
    chomp $rel;
    return Cwd::realpath(_top() . "/$rel") // _top() . "/$rel";
}

# Every response file of tests/data and of the shared collection (its own
# files, more/, more2/ and waveforms/), each content once, in path order
# within each; the evaluator's outputs (reference/), fuzz inputs,
# recordings and prose are left out.  A collection that is absent dies,
# naming it: a test over every file would pass on less.
sub data_files {
    my $shared = shared_data();
    my @roots = (test_data(), defined $shared ? ($shared, map { "$shared/$_" } qw(more more2 waveforms)) : ());
    my %inside = map { $_ => 1 } @roots[2 .. $#roots];
    my (%seen, @out);
    for my $root (@roots) {
        die "the collection $root is absent: the tests over every data file need it\n" unless -d $root;
        my @here;
        File::Find::find({ no_chdir => 1, wanted => sub {
            if (-d $_) {
                $File::Find::prune = 1 if $_ ne $root && ($inside{$_} || m{/(?:reference|fuzz-regressions)$});
                return;
            }
            push @here, $_ if -f $_ && !/\.(?:md|mseed)$/;
        } }, $root);
        for my $file (sort @here) {
            open my $fh, '<:raw', $file or die "$file: $!";
            my $bytes = do { local $/; <$fh> };
            push @out, $file unless $seen{$bytes}++;
        }
    }
    return @out;
}

# ------------------------------------------------------------ fixtures

# Removed at exit by the main thread only (a File::Temp object would be
# destroyed, and its directory removed, by every thread that ends).
my ($dir, $owner);
sub tmpdir {
    $dir //= do { $owner = $$; File::Temp::tempdir('resp-XXXXXX', TMPDIR => 1) };
    return $dir;
}
END {
    File::Path::rmtree($dir)
        if defined $dir && $$ == $owner && !($INC{'threads.pm'} && threads->tid);
}

my $serial = 0;

# Write `text` to a new file in the temporary directory and return its path.
sub write_file {
    my ($text, $name) = @_;
    $name //= sprintf 'fixture-%03d.json', ++$serial;
    my $path = tmpdir() . "/$name";
    open my $fh, '>', $path or die "$path: $!";
    print {$fh} $text;
    close $fh or die "$path: $!";
    return $path;
}

# A response/1 document holding the given stage objects (JSON texts).
sub json_file {
    my @stages = @_;
    return write_file(qq({"format": "response/1", "stages": [\n  ) . join(",\n  ", @stages) . "\n]}\n");
}

# Load a document of the given stages; returns the ResponsePtr.
sub load_stages { return Response::get_response_from_file(json_file(@_)) }

# The group and the parameter object of a one-stage document.
sub stage_of {
    my ($stage) = @_;
    my ($g) = load_stages($stage)->groups;
    return ($g, $g->params);
}

# The message of the exception that `code` raises, or undef.
# Runs respeval (the built script, else the source) with this perl and its
# @INC; returns (exit code, standard output, standard error).
sub run_respeval {
    my (@args) = @_;
    require FindBin;
    my $script = "$FindBin::Bin/../blib/script/respeval";
    $script = "$FindBin::Bin/../bin/respeval" unless -e $script;
    my $d = tmpdir();
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        open STDOUT, '>', "$d/respeval.out" or die;
        open STDERR, '>', "$d/respeval.err" or die;
        exec $^X, (map { "-I$_" } @INC), $script, @args;
        exit 127;
    }
    waitpid $pid, 0;
    my $rc = $? >> 8;
    my %t;
    for my $k (qw(out err)) { open my $fh, '<', "$d/respeval.$k" or die; local $/; $t{$k} = <$fh> }
    return ($rc, $t{out}, $t{err});
}

sub croaked {
    my ($code) = @_;
    local $@;
    return eval { $code->(); 1 } ? undef : $@;
}

# ------------------------------------------------------------ records by hand
#
# The module checks only the class of a handle, not where its address came
# from, so a blessed reference to the address of a packed string stands in
# for a record of the library.  The strings are kept alive (and never
# modified) for the whole test run.

my @keep;

# Address of a new buffer holding `bytes`; 0 for undef.
sub buffer {
    my ($bytes) = @_;
    return 0 unless defined $bytes;
    push @keep, \(my $copy = $bytes);
    return unpack 'J', pack 'p', ${ $keep[-1] };
}

sub complex_array { return buffer(pack 'd*', map { @$_ } @_) }
sub double_array  { return buffer(pack 'd*', @_) }
sub cstring       { return buffer(pack 'Z*', $_[0]) }

# A handle of `class` on a record holding `bytes`.
sub forge {
    my ($class, $bytes) = @_;
    my $address = buffer($bytes);
    return bless \$address, $class;
}

# Paz and Iir: counts, normalization, frequency, four Complex_t arrays.
sub paz_record {
    my (%f) = @_;
    return pack 'l l d d J J J J', $f{npoles} // 0, $f{nzeros} // 0, $f{normalization} // 0,
        $f{frequency} // 0, map { $f{$_} // 0 } qw(poles pole_errors zeros zero_errors);
}

sub fir_record {
    my (%f) = @_;
    return pack 'l l d l l d J J J J', $f{nnum} // 0, $f{nden} // 0, $f{srate} // 0, $f{dec_factor} // 0,
        $f{seed_dec_offset} // 0, $f{midpoint} // 0,
        map { $f{$_} // 0 } qw(num_coefs num_coef_errors den_coefs den_coef_errors);
}

sub fap_record {
    my (%f) = @_;
    return pack 'l x4 J5', $f{ntriplets} // 0, map { $f{$_} // 0 } qw(freqs amps amp_errors phases phase_errors);
}

sub fap2_record {
    my (%f) = @_;
    return pack 'l x4 J7', $f{ntriplets} // 0, map { $f{$_} // 0 }
        qw(freqs amps amp_errors_high amp_errors_low phases phase_errors_high phase_errors_low);
}

# Response_group: srcid, sequence, description[13], id, author[45], apply,
# comments, parameters, pvt (offsets 0, 4, 8, 24, 28, 76, 80, 88, 96).
sub group_record {
    my (%f) = @_;
    return pack 'l l a13 x3 l a45 x3 l J J J', 0, $f{sequence} // 0, $f{description} // '', $f{id} // 0,
        $f{author} // '', $f{apply} // 0, 0, 0, $f{pvt} // 0;
}

# Response: ngroups, nmax, groups, lineno, file, filename, dfile, insname.
sub response_record {
    my (%f) = @_;
    return pack 'l l J l x4 J J J J', $f{ngroups} // 0, 0, $f{groups} // 0, 0, 0, $f{filename} // 0, 0, 0;
}

1;
