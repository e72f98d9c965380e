# Under ithreads every thread keeps its own error text: concurrent failing
# loads and evaluations never see each other's messages.
use strict;
use warnings;
use Config;
use Test::More;

BEGIN {
    plan skip_all => 'this perl has no ithreads' unless $Config{useithreads};
    plan skip_all => 'threads.pm is not available' unless eval { require threads; 1 };
}
use FindBin;
use lib "$FindBin::Bin/lib";
use RespTest qw(tmpdir json_file croaked);
use Response;

my $threads = 6;
my $rounds = 300;
my $fap = json_file('{"type": "FAP", "frequencies": [1, 2], "amplitudes": [1, 1], "phases": [0, 0]}');

my @workers = map {
    my $n = $_;
    threads->create(sub {
        my $name = tmpdir() . "/missing-thread-$n.json";
        my ($g) = Response::get_response_from_file($fap)->groups;
        my $freq = 100 + $n;   # outside the table: each thread fails at its own frequency
        my @bad;
        for my $i (1 .. $rounds) {
            my $e = croaked(sub { Response::get_response_from_file($name) });
            my @ids = $e =~ /missing-thread-(\d+)/g;
            push @bad, "load $i: $e"
                if $e !~ /\nget_response_from_file: get_response\(\Q$name\E\) error\.\n\z/
                || @ids < 2 || grep({ $_ != $n } @ids);
            my $v = croaked(sub { $g->eval($freq) });
            my @freqs = $v =~ /\b(10\d) Hz/g;
            push @bad, "eval $i: $v"
                if $v !~ /\nresponse_group_eval: eval_response_group\(\) error\.\n\z/
                || !@freqs || grep({ $_ != $freq } @freqs)
                || $v =~ /missing-thread/;
        }
        return @bad;
    });
} 1 .. $threads;

for my $n (1 .. $threads) {
    my @bad = $workers[ $n - 1 ]->join;
    is(scalar @bad, 0, "thread $n saw only its own messages") or diag(join "\n", @bad[ 0 .. 2 ]);
}

# The main thread's own text is untouched by the others.
my $mine = tmpdir() . '/missing-main.json';
my $e = croaked(sub { Response::get_response_from_file($mine) });
like($e, qr/missing-main\.json/, 'main thread failure');
unlike($e, qr/missing-thread/, '... with nothing of the threads in it');

done_testing;
